// The application icons bundled into the program (packaging/icons.cmake). Registering them
// puts them in GTK's icon theme under the application identifier, so the window finds its
// icon whether or not the package's copies are installed.
#pragma once

extern "C" void kelvora_icons_register_resource(void);
