// Built only by the test layers_refuse_side_by_side: the preview and the probe stand side by
// side on the engine, and neither sees the other.
#include "probe/pictureprobe.h"
