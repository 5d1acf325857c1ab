/* A library another user leaves in a folder, under the name of a library our
   programs need: loaded, it leaves a marker file in the current folder. */

#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void markLoaded(void)
{
    int fd = open("planted-library-loaded", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}
