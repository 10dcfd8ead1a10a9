// bistable-switch-sweep's entry point.
#include "sweep_tool/sweep_tool.h"

int main(int argc, char** argv) { return sweep_tool_main(argc, argv); }
