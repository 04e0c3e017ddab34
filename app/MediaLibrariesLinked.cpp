// Where the FFmpeg libraries are linked as usual they are loaded with the program.
#include "MediaLibraries.h"

namespace velk {

void PreloadMediaLibraries() {}

} // namespace velk
