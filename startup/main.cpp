// Entry point of the KT850D Updater. Its arguments are not used: the session takes the wide
// command line and the module handle itself.
#include "startup/Session.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return run_updater(); }
