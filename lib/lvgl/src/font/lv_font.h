// Fonts are declared here; their records, glyph access and the compiled-in fonts come with the
// text renderer. Styles and themes hold them by pointer.
#pragma once

#include "../misc/lv_types.h"
