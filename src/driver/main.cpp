/*
 * Hands the process's arguments to quarnel::run and exits with its result.
 */
#include "driver/quarnel.h"

int main(int argc, char** argv) { return quarnel::run(argc, argv); }
