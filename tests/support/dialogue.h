// The console dialogue of a run whose standard output is a file or a pipe:
// each prompt followed by CR LF.
#pragma once

inline constexpr const char* DIALOGUE =
    " Velmora - biochemical switch\r\n"
    " Computes individual trajectory\r\n"
    " Degradation r\r\n"
    " Stimulus concentration s\r\n"
    " Initial value of x\r\n";
