// vantrel-app: the desktop program.
#include "main/entry.h"

int main(int argc, char** argv) { return app_main::run(argc, argv); }
