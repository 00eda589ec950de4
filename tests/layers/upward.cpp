// Built only by the test layers_refuse_upward_include: settings/ may not see session/.
#include "session/session.h"
