// The session run. The main window is not part of this build yet, so the session ends right
// after the start sequence without pretending that anything was updated.
#include "startup/SessionRun.h"

#include "startup/Fonts.h"

int run_session()
{
    delete_fonts();
    return 127;
}
