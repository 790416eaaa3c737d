// Owning handles for the drawing libraries' objects: cairo surfaces, contexts and
// patterns, pango layouts, contexts and font descriptions, SVG handles and any other
// GObject. Every cairo or pango object our code creates lives in one of these, so that an
// early return cannot leak it and the leak checker can tell our leaks from the libraries'
// own caches.
//
// Header only; a target that includes it links cairo and pango (PkgConfig::PANGOCAIRO).
#pragma once

#include <cairo.h>
#include <glib-object.h>
#include <pango/pango.h>

#include <memory>

namespace base::gfx {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PatternDeleter {
  void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
struct PathDeleter {
  void operator()(cairo_path_t* p) const { cairo_path_destroy(p); }
};
struct FontOptionsDeleter {
  void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};
struct GObjectDeleter {
  void operator()(void* o) const { g_object_unref(o); }
};
struct FontDescriptionDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct AttrListDeleter {
  void operator()(PangoAttrList* l) const { pango_attr_list_unref(l); }
};
struct FontMetricsDeleter {
  void operator()(PangoFontMetrics* m) const { pango_font_metrics_unref(m); }
};

using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using Pattern = std::unique_ptr<cairo_pattern_t, PatternDeleter>;
using Path = std::unique_ptr<cairo_path_t, PathDeleter>;
using FontOptions = std::unique_ptr<cairo_font_options_t, FontOptionsDeleter>;
// PangoLayout, PangoContext, RsvgHandle and other GObjects.
template <typename T>
using GObject = std::unique_ptr<T, GObjectDeleter>;
using Layout = GObject<PangoLayout>;
using FontDescription = std::unique_ptr<PangoFontDescription, FontDescriptionDeleter>;
using AttrList = std::unique_ptr<PangoAttrList, AttrListDeleter>;
using FontMetrics = std::unique_ptr<PangoFontMetrics, FontMetricsDeleter>;

// A new ARGB32 image surface; null when cairo cannot make one of that size.
inline Surface makeImageSurface(int width, int height,
                                cairo_format_t format = CAIRO_FORMAT_ARGB32) {
  if (width <= 0 || height <= 0) return nullptr;
  Surface s(cairo_image_surface_create(format, width, height));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return s;
}

// A context on `surface`; null when cairo reports an error (an unusable surface).
inline Context makeContext(cairo_surface_t* surface) {
  Context c(cairo_create(surface));
  if (cairo_status(c.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return c;
}

}  // namespace base::gfx
