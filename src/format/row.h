// Edited rows of the trajectory file: (I6,1X,F8.4,128(1X,E12.6)).
#pragma once

inline constexpr int ROW_LENGTH = 28;

// The fields exactly as the edit descriptors produce them; asterisks when the
// value does not fit.
void edit_i6(int value, char field[6]);
void edit_f8_4(double t, char field[8]);
void edit_e12_6(double x, char field[12]);

// The same two fields laid out from the full decimal rendering: they serve every
// value and are what the fields above fall back to outside the short path.
void edit_f8_4_general(double t, char field[8]);
void edit_e12_6_general(double x, char field[12]);

// The 28-character row for it, t and x.
void build_row(int it, double t, double x, char record[ROW_LENGTH]);

// One formatted output statement with the row format on unit.
void write_row(int unit, int it, double t, double x);
