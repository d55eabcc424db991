// Process entry: a plain main on this platform; the start-up sequence is app_main.
#include "app/startup.h"

int main(int argc, char** argv) { return app_main(argc, argv); }
