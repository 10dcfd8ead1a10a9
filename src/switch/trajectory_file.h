// The trajectory file trajecto.dat: a commented header, then one row per point.
#pragma once

#include "model/model.h"

inline constexpr const char* TRAJECTORY_FILE_NAME = "trajecto.dat";

// Phase 1: replaces the file with the five header records (s before r).
void write_header(double r, double s);

// Phase 2: appends the 1001 rows (it, t = it * TIME_STEP, x).
void write_rows(const Trajectory& points);
