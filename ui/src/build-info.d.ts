/** The status version of this build (the CMake project version and channel), set by Vite. */
declare const __KELVORA_STATUS_VERSION__: string;
