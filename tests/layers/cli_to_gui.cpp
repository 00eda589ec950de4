// Built only by the test layers_refuse_window_in_tool: what links the core alone (the
// command-line tool) may not see the windows.
#include "gui/mainform.h"
