// zrtestconf: scans "ZRConfigurationTable.tbl" in the working directory and
// reports on standard error whether it can be deleted (conftable.h).
#include <cstdio>

#include "tools/conftable/conftable.h"

int main(int argc, char** argv) { return runConfTableTool(argc, argv, stderr); }
