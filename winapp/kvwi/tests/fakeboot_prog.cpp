// fakeboot_prog.cpp
//    A stand-in launcher for wiconnect_test, installed as "wmboot" in a
//    directory on the test's PATH.  Called as "wmboot PID TTY" by a program
//    whose registration was refused (this process is that program's former
//    parent), it appends its arguments to $FAKEBOOT_LOG, sends SIGUSR2 to
//    PID unless FAKEBOOT_SILENT is set, waits for PID and ends with its exit
//    status, as the real launcher hands the terminal back to the shell.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 99;
    if (const char *log = std::getenv("FAKEBOOT_LOG")) {
        if (FILE *f = std::fopen(log, "a")) {
            std::fprintf(f, "%s %s %s\n", argv[0], argv[1], argv[2]);
            std::fclose(f);
        }
    }
    const pid_t pid = static_cast<pid_t>(std::atol(argv[1]));
    if (std::getenv("FAKEBOOT_SILENT") == nullptr)
        ::kill(pid, SIGUSR2);
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid)
        return 98;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
