/*
 * What a command and everything it starts use: wall clock, CPU time and the
 * most memory held at once.
 *
 *   leg_cost REPORT COMMAND [ARG...]
 *
 * Wine's wineserver and its services leave their parent and become process
 * 1's children, so neither the shell's `time` nor wait4 of the command
 * counts them.  This program is a child subreaper (PR_SET_CHILD_SUBREAPER):
 * whatever the command starts and leaves behind becomes its child, is
 * reaped by it, and is counted in RUSAGE_CHILDREN.  Every 20 ms it sums the
 * resident memory (VmRSS) of every process below it (the children of each
 * of its threads, /proc/PID/task/TID/children), and keeps the largest
 * sum.  It ends when the command and every process left behind have ended,
 * or 10 s after the command if some are still there (then named in REPORT
 * as "left N").  REPORT gets one line of tab-separated fields:
 *
 *   wall_s  cpu_s  user_s  sys_s  peak_rss_kib  left
 *
 * The exit status is the command's (2 when it could not be run).
 */

#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return t.tv_sec + t.tv_nsec / 1e9;
}

/* The resident memory of a process in KiB; 0 when gone. */
static long process_rss(pid_t pid)
{
   char path[64], line[256];
   long rss = 0;
   FILE *f;
   snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
   if (!(f = fopen(path, "r")))
      return 0;
   while (fgets(line, sizeof line, f))
      if (!strncmp(line, "VmRSS:", 6))
         rss = atol(line + 6);
   fclose(f);
   return rss;
}

/* The summed resident memory of every process below `pid` (through each
 * thread's children, /proc/PID/task/TID/children), and the number of
 * them in *count. */
static long rss_below(pid_t pid, int *count, int depth)
{
   char path[64];
   long sum = 0;
   DIR *tasks;
   struct dirent *t;
   snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
   if (depth > 64 || !(tasks = opendir(path)))
      return 0;
   while ((t = readdir(tasks))) {
      char children[300];
      FILE *f;
      long child;
      if (t->d_name[0] == '.')
         continue;
      snprintf(children, sizeof children, "/proc/%d/task/%s/children", (int)pid, t->d_name);
      if (!(f = fopen(children, "r")))
         continue;
      while (fscanf(f, "%ld", &child) == 1) {
         ++*count;
         sum += process_rss((pid_t)child) + rss_below((pid_t)child, count, depth + 1);
      }
      fclose(f);
   }
   closedir(tasks);
   return sum;
}

int main(int argc, char **argv)
{
   struct rusage usage;
   FILE *report;
   pid_t pid, self = getpid();
   int status = 0, command_status = -1, left = 0, timed_out = 0;
   long peak = 0, sum;
   double start, command_end = 0, wall;

   if (argc < 3) {
      fprintf(stderr, "usage: leg_cost REPORT COMMAND [ARG...]\n");
      return 2;
   }
   if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
      perror("leg_cost: PR_SET_CHILD_SUBREAPER");
      return 2;
   }
   start = now();
   pid = fork();
   if (pid == 0) {
      execvp(argv[2], argv + 2);
      perror(argv[2]);
      _exit(127);
   }
   if (pid < 0)
      return 2;
   for (;;) {
      pid_t ended;
      while ((ended = waitpid(-1, &status, WNOHANG)) > 0)
         if (ended == pid) {
            command_status = status;
            command_end = now();
         }
      if (ended < 0 && errno == ECHILD)
         break;
      if (command_status != -1 && now() - command_end > 10) {
         timed_out = 1;
         break;
      }
      left = 0;
      sum = rss_below(self, &left, 0);
      if (sum > peak)
         peak = sum;
      usleep(20000);
   }
   wall = (command_end ? command_end : now()) - start;
   getrusage(RUSAGE_CHILDREN, &usage);
   if (!timed_out)
      left = 0;
   report = fopen(argv[1], "w");
   if (report) {
      double user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
      double sys = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
      fprintf(report, "%.3f\t%.3f\t%.3f\t%.3f\t%ld\t%d\n", wall, user + sys, user, sys, peak, left);
      fclose(report);
   }
   if (command_status == -1)
      return 2;
   if (WIFSIGNALED(command_status))
      return 128 + WTERMSIG(command_status);
   return WIFEXITED(command_status) ? WEXITSTATUS(command_status) : 2;
}
