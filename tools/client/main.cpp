// VantoralClient: hands a folder of exported photos and the photographer's options to Vantoral
// Pro, starting it when needed, and waits for the result when asked. Exit status: 1 for a
// usage error, the result (0 saved, 1 not saved) after a wait, else -1 (255).
#include <cstdio>

#include "client/client_options.h"
#include "client/hand_off.h"

int main(int argc, char** argv) {
  vt::client::ClientOptions options;
  if (const int status = vt::client::read_command_line(argc, argv, &options, stderr); status != 0) return status;
  return vt::client::hand_off(options, stdout);
}
