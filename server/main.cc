// vornserver: the translation team's HTTP server. Everything the program
// does from start to stop, with the reason for each step, is in ServerMain.

#include "server/vornserver/server_main.h"

int main() { return vorn::ServerMain(); }
