// brontal-wait: the window that tells the user the program waits for the
// database server, shown for the program while its own thread cannot paint.

#include "widgets/ServerWait.h"

int main(int argc, char** argv)
{
    return fw::serverWaitMain(argc, argv);
}
