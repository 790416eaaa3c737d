// Composes a layer tree with cairo, as the window server would: presentation values at a
// given time, back to front, each layer's background, contents, own drawing, sublayers
// and border, under its opacity, mask and shadow.
#pragma once

#include "platform/appkit/Layer.h"

typedef struct _cairo cairo_t;

namespace platform::ca {

// `cr`'s user space must be the root's superlayer space (points, y up); its target
// should be an image surface so shadows can be blurred (other targets get hard shadows).
void renderLayerTree(cairo_t* cr, Layer& root, double nowSeconds);

}  // namespace platform::ca
