// libOpenGL.so.0, as Qt's libraries ask for OpenGL, for a system that has
// libglvnd's libGL.so.1 but not libOpenGL.so.0 (Debian's libopengl0, which
// many desktops lack). libGL.so.1 exports every function libOpenGL.so.0 does,
// through the same dispatch to the machine's driver; this library only
// names it as its dependency, so that those functions are found there.
// Unpacked only where the system has no libOpenGL.so.0: libglvnd's own
// libraries must all be the system's, of one version.
typedef int lumaroll_opengl_names_libgl;
