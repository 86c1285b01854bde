// Stands in for the suite's executable where the host starts it inside a login session.
//
// Started as the desktop agent ("--channel_id") it does nothing but wait until it is asked to
// end, so a test can look at how it was started through /proc.

#include <unistd.h>

int main(int /* argc */, char** /* argv */)
{
    for (;;)
        pause();
}
