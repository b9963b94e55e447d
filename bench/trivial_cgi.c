/* The least a CGI program can do: print a fixed page. The web benchmarks run
   it under the same server as the gateway; the ratio of the gateway's time to
   its time shows what the gateway adds to a process start and the server's
   CGI handling. */
#include <stdio.h>

int main(void) {
    fputs("Content-Type: text/html\r\n\r\n<html><body><p>trivial page</p></body></html>\n", stdout);
    return 0;
}
