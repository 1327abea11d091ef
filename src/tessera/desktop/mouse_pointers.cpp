// The pointer images are constant data defined in the header; this unit only
// has the library build check them.
#include "mouse_pointers.h"
