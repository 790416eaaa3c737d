// Draws the built-in skins of the pet (a round little creature in two colourways) as
// 512 x 512 PNGs with transparent margins, and writes their catalogue. Run by hand when
// the drawing changes; the results are committed under share/mascot/skins.
//
//   mascot-draw-skins <output directory>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Colour components are fractions from 0 to 1, as cairo takes them. The file and name strings go
// into the JSON catalogue unescaped, so they must not contain quotes or backslashes.
struct Palette {
  const char* file;
  const char* name;
  double body[3];
  double belly[3];
  double outline[3];
  double leaf[3];
};

void setRgb(cairo_t* cr, const double c[3], double a = 1) {
  cairo_set_source_rgba(cr, c[0], c[1], c[2], a);
}

// Adds an ellipse to the current path by drawing a unit circle under a scaled matrix. The matrix
// is restored before the caller strokes, so the outline keeps an even width instead of being
// stretched with the radii; the path itself survives cairo_restore.
void ellipse(cairo_t* cr, double cx, double cy, double rx, double ry) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
}

// Four cubics run clockwise from the top centre. The shape mirrors about x = 256, with sides at 84
// and 428, both 172 away, so a change to one half needs the same change in the other.
void bodyPath(cairo_t* cr) {
  cairo_new_path(cr);
  cairo_move_to(cr, 256, 112);
  cairo_curve_to(cr, 372, 112, 428, 206, 428, 318);
  cairo_curve_to(cr, 428, 410, 356, 452, 256, 452);
  cairo_curve_to(cr, 156, 452, 84, 410, 84, 318);
  cairo_curve_to(cr, 84, 206, 140, 112, 256, 112);
  cairo_close_path(cr);
}

// Paints back to front, so the order of the blocks decides what covers what. Returns false when
// the PNG cannot be written.
bool draw(const Palette& p, const std::string& dir) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 512, 512);
  cairo_t* cr = cairo_create(s);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);

  // Sprout on the head.
  cairo_new_path(cr);
  // The stem starts at y = 118, just below the body's top edge at 112, so the body painted later
  // hides its root.
  cairo_move_to(cr, 256, 118);
  cairo_curve_to(cr, 252, 92, 262, 74, 270, 62);
  setRgb(cr, p.outline);
  cairo_set_line_width(cr, 9);
  cairo_stroke(cr);
  cairo_new_path(cr);
  cairo_move_to(cr, 266, 70);
  cairo_curve_to(cr, 286, 34, 330, 34, 344, 46);
  cairo_curve_to(cr, 328, 80, 292, 88, 266, 70);
  cairo_close_path(cr);
  setRgb(cr, p.leaf);
  cairo_fill_preserve(cr);
  setRgb(cr, p.outline);
  cairo_set_line_width(cr, 7);
  cairo_stroke(cr);

  // Feet, then the body over them.
  for (double x : {186.0, 326.0}) {
    ellipse(cr, x, 448, 44, 24);
    setRgb(cr, p.body);
    cairo_fill_preserve(cr);
    setRgb(cr, p.outline);
    cairo_set_line_width(cr, 9);
    cairo_stroke(cr);
  }
  bodyPath(cr);
  cairo_pattern_t* g = cairo_pattern_create_radial(210, 210, 30, 256, 300, 230);
  // The inner stop moves each component 35% of the way to white: 0.49 becomes 0.49 + 0.51 * 0.35 =
  // 0.6685.
  cairo_pattern_add_color_stop_rgb(g, 0, p.body[0] + (1 - p.body[0]) * 0.35,
                                   p.body[1] + (1 - p.body[1]) * 0.35,
                                   p.body[2] + (1 - p.body[2]) * 0.35);
  cairo_pattern_add_color_stop_rgb(g, 1, p.body[0], p.body[1], p.body[2]);
  cairo_set_source(cr, g);
  // Keeps the body path for the outline stroke below; a plain fill would clear it.
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(g);
  setRgb(cr, p.outline);
  cairo_set_line_width(cr, 10);
  cairo_stroke(cr);

  // Belly patch.
  ellipse(cr, 256, 372, 104, 66);
  setRgb(cr, p.belly, 0.9);
  cairo_fill(cr);

  // Eyes with highlights.
  for (double x : {200.0, 312.0}) {
    ellipse(cr, x, 272, 30, 36);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    setRgb(cr, p.outline);
    cairo_set_line_width(cr, 6);
    cairo_stroke(cr);
    // Pupil and highlight are shifted the same way in both eyes, not mirrored, so the two eyes
    // look in one direction.
    ellipse(cr, x + 4, 280, 17, 21);
    cairo_set_source_rgb(cr, 0.13, 0.14, 0.2);
    cairo_fill(cr);
    ellipse(cr, x + 10, 270, 6, 7);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
  }
  // Cheeks.
  for (double x : {160.0, 352.0}) {
    ellipse(cr, x, 322, 24, 14);
    cairo_set_source_rgba(cr, 1, 0.45, 0.55, 0.55);
    cairo_fill(cr);
  }
  // Smile.
  cairo_new_path(cr);
  // With y pointing down, the arc from 27 to 153 degrees passes through the bottom of the circle,
  // which makes the mouth curve upward at its ends.
  cairo_arc(cr, 256, 312, 22, 0.15 * M_PI, 0.85 * M_PI);
  setRgb(cr, p.outline);
  cairo_set_line_width(cr, 7);
  cairo_stroke(cr);

  cairo_destroy(cr);
  const std::string path = dir + "/" + p.file;
  // Cairo keeps a failed surface in an error state and reports it here, so this check also covers
  // a failed creation.
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mascot-draw-skins <output directory>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const Palette palettes[] = {
      {"nel-mint.png",
       "Mint",
       {0.49, 0.86, 0.74},
       {0.86, 0.98, 0.93},
       {0.13, 0.33, 0.32},
       {0.36, 0.75, 0.38}},
      {"nel-peach.png",
       "Peach",
       {1.0, 0.71, 0.55},
       {1.0, 0.92, 0.84},
       {0.45, 0.22, 0.16},
       {0.36, 0.75, 0.38}},
  };
  std::string catalog = "{\n  \"skins\": [\n";
  // The bound and the comma test below both assume exactly two palettes; adding one means changing
  // both.
  for (std::size_t i = 0; i < 2; ++i) {
    // The catalogue is written only after both images succeed. A failure on the second leaves the
    // first PNG in place and skins.json untouched.
    if (!draw(palettes[i], dir)) {
      std::fprintf(stderr, "mascot-draw-skins: cannot write %s\n", palettes[i].file);
      return 1;
    }
    catalog += std::string("    {\"file\": \"") + palettes[i].file + "\", \"name\": \"" +
               palettes[i].name + "\", \"cx\": 0.5, \"cy\": 0.9, \"ratio\": 1}" +
               (i == 0 ? ",\n" : "\n");
  }
  catalog += "  ]\n}\n";
  std::ofstream(dir + "/skins.json") << catalog;
  return 0;
}
