// kelvora-desktop: the Kelvora Desktop program. It reads no argument, environment variable
// or settings file of its own: everything it needs is built in (desktop_app.h).
#include <glib.h>

#include "shell/desktop/desktop_app.h"

int main(int, char**) {
  g_set_prgname("kelvora-desktop");
  return kelvora::RunDesktop();
}
