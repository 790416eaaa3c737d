// Composes a layer tree with cairo, as the window server would: presentation values at a
// given time, back to front, each layer's background, contents, own drawing, sublayers
// and border, under its opacity, mask and shadow.
#pragma once

#include "platform/appkit/Layer.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace platform::ca {

// `cr`'s user space must be the root's superlayer space (points, y up); its target
// should be an image surface so shadows can be blurred (other targets get hard shadows).
void renderLayerTree(cairo_t* cr, Layer& root, double nowSeconds);

// Where the contents go in the layer's space, as its contents gravity places them.
base::Rect contentsRect(const LayerProperties& p, const appkit::Image& contents);
// The layer's space rectangle of a rectangle of contents pixels (rows from the top), as
// GraphicsContext::drawImage places them: row 0 at the top edge on screen (the larger y,
// unless the geometry is flipped).
base::Rect contentsPixelsInLayer(const LayerProperties& p, const base::Rect& pixels);
// A rectangle of the layer's space that holds everything the layer itself draws
// (background, contents, path, border and its delegate's drawing, which is clipped to the
// bounds), without its sublayers and shadow. A layer that draws a small picture and nothing
// else reaches only as far as the picture's ink and the filtering around it.
base::Rect ownExtent(Layer& layer, const LayerProperties& p);
// What a shadow of `p` adds to `caster` (the extent of what casts it, in the layer's space).
base::Rect withShadow(const LayerProperties& p, base::Rect caster);

// Paints the blurred silhouette of `content` (a pattern from cairo_pop_group on an image
// target) in `color` at `opacity`, blurred by `radius` points and moved by `offset`.
void paintShadowOf(cairo_t* cr, cairo_pattern_t* content, appkit::Color color, double opacity,
                   double radius, base::Size offset);

}  // namespace platform::ca
