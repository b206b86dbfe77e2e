/*
 * Entry point: runs program_main on the arguments, third argument default-constructed.
 */
#include "main/run_app.h"

int main(int argc, char** argv) { return quillmont::program_main(argc, argv, {}); }
