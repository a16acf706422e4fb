// layer_pixels.cpp - GEGL reads and writes, layer growth, the new layer and
// the undo group around them.
#include "layer_pixels.hpp"
#include "stage_log.hpp"
#include "tile_runs.hpp"

#include <memory>
#include <vector>

namespace penumbrascope::gimp {
namespace {

struct GObjectUnref {
    void operator()(void *object) const { g_object_unref(object); }
};
using Buffer = std::unique_ptr<GeglBuffer, GObjectUnref>;

// One undo step for everything done while it lives.
class UndoGroup {
  public:
    explicit UndoGroup(gint32 image) : image_(image) { gimp_image_undo_group_start(image_); }
    ~UndoGroup() { gimp_image_undo_group_end(image_); }
    UndoGroup(const UndoGroup &) = delete;
    UndoGroup &operator=(const UndoGroup &) = delete;

  private:
    gint32 image_;
};

// 8-bit non-linear RGBA in the drawable's own colour space, so that GEGL
// converts the precision only.
const Babl *rgba8(gint32 drawable) {
    return babl_format_with_space("R'G'B'A u8", gimp_drawable_get_format(drawable));
}

// Writes `render` into `buffer`, which must hold zeros only (see
// tile_runs.hpp): band by band of the buffer's tiles, the runs of tiles
// that hold anything else written into GEGL's cache, and then those tiles
// sent to GIMP. The tiles go over the plug-in's one pipe, one round trip
// each, which is most of the time; spreading the bands over the thread pool
// was measured no faster, so they are written on this thread.
void writeBuffer(GeglBuffer *buffer, gint32 drawable, const Image &render) {
    gint tileWidth = 0, tileHeight = 0;
    g_object_get(buffer, "tile-width", &tileWidth, "tile-height", &tileHeight, nullptr);
    if (tileWidth <= 0 || tileHeight <= 0) {
        tileWidth = static_cast<gint>(gimp_tile_width());
        tileHeight = static_cast<gint>(gimp_tile_height());
    }
    const Babl *format = rgba8(drawable);
    const size_t stride = static_cast<size_t>(render.width) * 4;
    std::vector<TileRun> runs;
    for (int64_t band = 0, bands = tileBands(render, tileHeight); band < bands; ++band) {
        nonZeroRuns(render, tileWidth, tileHeight, band, runs);
        for (const TileRun &run : runs) {
            const GeglRectangle rect = {run.x, run.y, run.width, run.height};
            gegl_buffer_set(buffer, &rect, 0, format,
                            render.rgba.data() + static_cast<size_t>(run.y) * stride +
                                static_cast<size_t>(run.x) * 4,
                            static_cast<gint>(stride));
        }
    }
    markStage("buffer");
    gegl_buffer_flush(buffer);
    markStage("send");
}

bool replaceDrawable(gint32 drawable, const OutputPlan &plan, const Image &render, std::string &error) {
    if (!gimp_drawable_has_alpha(drawable) && !gimp_layer_add_alpha(drawable)) {
        error = "GIMP could not add an alpha channel to the layer";
        return false;
    }
    if (plan.resizes &&
        !gimp_layer_resize(drawable, plan.target.width, plan.target.height, plan.originX, plan.originY)) {
        error = "GIMP could not resize the layer to " + std::to_string(plan.target.width) + " x " +
                std::to_string(plan.target.height);
        return false;
    }
    markStage("grow");
    {
        // A shadow buffer left by an earlier call would be reused with its
        // pixels; a new one holds zeros only, as writeBuffer needs.
        gimp_drawable_free_shadow(drawable);
        const Buffer shadow(gimp_drawable_get_shadow_buffer(drawable));
        writeBuffer(shadow.get(), drawable, render);
    }
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, 0, 0, plan.target.width, plan.target.height);
    markStage("merge");
    return true;
}

bool insertShadowLayer(gint32 image, gint32 drawable, const OutputPlan &plan, const Image &render,
                       const std::string &name, std::string &error) {
    const gint32 layer = gimp_layer_new(image, name.c_str(), plan.target.width, plan.target.height,
                                        GIMP_RGBA_IMAGE, 100.0, GIMP_LAYER_MODE_NORMAL);
    if (layer < 0) {
        error = "GIMP could not make a " + std::to_string(plan.target.width) + " x " +
                std::to_string(plan.target.height) + " layer";
        return false;
    }
    {
        const Buffer buffer(gimp_drawable_get_buffer(layer));
        writeBuffer(buffer.get(), layer, render);
    }
    gimp_layer_set_offsets(layer, plan.target.x, plan.target.y);
    const gint32 parent = gimp_item_get_parent(drawable);
    const gint position = gimp_image_get_item_position(image, drawable) + 1;
    if (!gimp_image_insert_layer(image, layer, parent > 0 ? parent : 0, position)) {
        gimp_item_delete(layer);
        error = "GIMP could not add the shadow layer to the image";
        return false;
    }
    gimp_image_set_active_layer(image, drawable); // the layer worked on stays the one chosen
    return true;
}

} // namespace

bool describeLayer(gint32 drawable, LayerBox &box, std::string &error) {
    if (!gimp_item_is_layer(drawable) || gimp_item_is_layer_mask(drawable)) {
        error = "only RGB and RGBA layers can be rendered; choose a layer rather than a mask or channel";
        return false;
    }
    if (!gimp_drawable_is_rgb(drawable)) {
        error = std::string("the layer is ") +
                (gimp_drawable_is_indexed(drawable) ? "indexed" : "grayscale") +
                ", and only RGB and RGBA layers can be rendered; Image > Mode > RGB converts the image";
        return false;
    }
    if (gimp_item_is_group(drawable)) {
        error = "a layer group has no pixels of its own; choose a layer inside the group";
        return false;
    }
    if (gimp_item_get_lock_content(drawable)) {
        error = "the layer's pixels are locked";
        return false;
    }
    gint x = 0, y = 0;
    gimp_drawable_offsets(drawable, &x, &y);
    box = {x, y, gimp_drawable_width(drawable), gimp_drawable_height(drawable)};
    return true;
}

bool canPlace(gint32 drawable, const OutputPlan &plan, std::string &error) {
    if (plan.resizes && gimp_item_get_lock_position(drawable)) {
        error = "the layer's position is locked, so Resize Layer cannot grow it around its pixels";
        return false;
    }
    return true;
}

std::string precisionNote(gint32 image) {
    const GimpPrecision precision = gimp_image_get_precision(image);
    if (precision == GIMP_PRECISION_U8_GAMMA) {
        return {};
    }
    const gchar *desc = nullptr;
    gimp_enum_get_value(GIMP_TYPE_PRECISION, precision, nullptr, nullptr, &desc, nullptr);
    return std::string("Penumbrascope renders 8-bit non-linear RGBA: the layer's ") +
           (desc ? desc : "higher-precision") + " pixels were converted to 8 bits for the render.";
}

void readLayer(gint32 drawable, const LayerBox &box, Image &image) {
    image.width = box.width;
    image.height = box.height;
    image.rgba.resize(static_cast<size_t>(box.width) * static_cast<size_t>(box.height) * 4);
    const Buffer buffer(gimp_drawable_get_buffer(drawable));
    const GeglRectangle rect = {0, 0, box.width, box.height};
    gegl_buffer_get(buffer.get(), &rect, 1.0, rgba8(drawable), image.rgba.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
}

bool readLayerWithoutGegl(gint32 drawable, const LayerBox &box, Image &image) {
    // libgimp's tile transfer is deprecated in favour of GEGL buffers, and
    // is the one way to the pixels that does not set GEGL up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const auto detach = [](GimpDrawable *d) { gimp_drawable_detach(d); };
    const std::unique_ptr<GimpDrawable, decltype(detach)> handle(gimp_drawable_get(drawable), detach);
    if (!handle || (handle->bpp != 3 && handle->bpp != 4) ||
        static_cast<int64_t>(handle->width) != box.width ||
        static_cast<int64_t>(handle->height) != box.height) {
        return false;
    }
    const auto bpp = static_cast<size_t>(handle->bpp);
    const auto width = static_cast<size_t>(box.width), height = static_cast<size_t>(box.height);
    image.width = box.width;
    image.height = box.height;
    image.rgba.resize(width * height * 4);
    GimpPixelRgn region;
    gimp_pixel_rgn_init(&region, handle.get(), 0, 0, box.width, box.height, FALSE, FALSE);
    gimp_pixel_rgn_get_rect(&region, image.rgba.data(), 0, 0, box.width, box.height);
#pragma GCC diagnostic pop
    if (bpp == 3) {
        // Spread in place from the end, each pixel opaque.
        guchar *pixels = image.rgba.data();
        for (size_t i = width * height; i-- > 0;) {
            pixels[i * 4 + 3] = 255;
            pixels[i * 4 + 2] = pixels[i * 3 + 2];
            pixels[i * 4 + 1] = pixels[i * 3 + 1];
            pixels[i * 4 + 0] = pixels[i * 3 + 0];
        }
    }
    return true;
}

bool applyRender(gint32 image, gint32 drawable, const OutputPlan &plan, const Image &render,
                 const std::string &layerName, std::string &error) {
    if (render.width != plan.target.width || render.height != plan.target.height) {
        error = "the render's size differs from the planned one";
        return false;
    }
    const UndoGroup undo(image);
    return plan.newLayer ? insertShadowLayer(image, drawable, plan, render, layerName, error)
                         : replaceDrawable(drawable, plan, render, error);
}

} // namespace penumbrascope::gimp
