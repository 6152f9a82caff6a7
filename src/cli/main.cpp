/*
 * Leaves everything to runMain, which ends the process itself.
 */
#include "cli/entry.h"

int main(int argc, char** argv) { return tessaline::runMain(argc, argv); }
