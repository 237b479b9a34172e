/*
 * Runs a program and writes the most memory it held into a file.
 *
 *   rss_spawn REPORT PROGRAM [ARG...]
 *
 * The kernel's peak RSS of a process (ru_maxrss, from wait4) counts what the
 * process held before its exec, so a program forked straight from the
 * benchmark would be charged the benchmark's own size.  Forked from this
 * small program instead, it is charged this program's size at most, far
 * below any program that opens a window.  REPORT gets one line, the peak in
 * KiB; the exit status is the program's, or it ends by the same signal.
 */

#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
   struct rusage usage;
   FILE *report;
   pid_t pid;
   int status;

   if (argc < 3) {
      fprintf(stderr, "usage: rss_spawn REPORT PROGRAM [ARG...]\n");
      return 2;
   }
   pid = fork();
   if (pid == 0) {
      execvp(argv[2], argv + 2);
      perror(argv[2]);
      _exit(127);
   }
   if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
      return 2;
   report = fopen(argv[1], "w");
   if (report) {
      fprintf(report, "%ld\n", usage.ru_maxrss);
      fclose(report);
   }
   if (WIFSIGNALED(status)) {
      signal(WTERMSIG(status), SIG_DFL);
      raise(WTERMSIG(status));
   }
   return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
