// The norvand program: hands the command line to the process entry.
#include "service/startup/process_entry.h"

int main(int argc, char** argv) { return ServiceProcessMain(argc, argv); }
