// The program's fixed run: the dialogue, the header, the integration, the rows.
#pragma once

// Initial values of the parameters, kept when an answer is a null value.
inline constexpr double INITIAL_RATE = 1.0;
inline constexpr double INITIAL_STIMULUS = 0.0;
inline constexpr double INITIAL_STATE = 0.5;

void main_program();
