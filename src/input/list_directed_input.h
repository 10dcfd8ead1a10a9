// One list-directed input statement with a single binary64 item.
#pragma once

// Reads one value from the default input unit into variable, or leaves it
// unchanged for a null value or a slash. Every failure is severe: it is reported
// with unit -4 and "CONIN$" and the call does not return.
void read_list_directed(double& variable);
