// dialog.cpp - the dialog's widgets, built from the controls the module
// declares, and the preview that shows a proxy render of the result.
//
// Values go to the effect as they change (in the units the module stores,
// through the same display scale the tool uses), then every control's
// enabled state is read back from the module, so the enabling rule lives in
// the module alone.
#include "dialog.hpp"

#include "preview_renderer.hpp"

#include "penumbrascope/cli/option_names.hpp"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace penumbrascope::gimp {
namespace {

constexpr int kPreviewWidth = 480;
constexpr int kPreviewHeight = 360;
// Points are held as 16.16 fixed point by the module.
constexpr double kPointLimit = 32767.0;

class Dialog;

// The widgets of one control, and the way back to the dialog from their
// signals.
struct ControlRow {
    Dialog *owner = nullptr;
    int control = -1;
    std::vector<GtkWidget *> widgets; // made insensitive when the control is disabled
    GtkObject *scale = nullptr;       // a slider's scale entry
    GtkAdjustment *x = nullptr, *y = nullptr;
};

// How the preview shows the render: the whole output at one downsampling,
// centred. It is refitted when a value changes, and held while the light is
// dragged, so that the place under the pointer stays the same place in the
// layer while the output grows and shrinks.
struct PreviewView {
    int downsample = 1;
    int layerLeft = 0, layerTop = 0; // the layer's top-left in the preview area
};

PreviewView fitView(const OutputBounds &output) {
    const auto fit = [](int64_t side, int room) { return static_cast<int>((side + room - 1) / room); };
    PreviewView view;
    view.downsample = std::max({1, fit(output.width, kPreviewWidth), fit(output.height, kPreviewHeight)});
    view.layerLeft = (kPreviewWidth - output.width / view.downsample) / 2 + output.originX / view.downsample;
    view.layerTop = (kPreviewHeight - output.height / view.downsample) / 2 + output.originY / view.downsample;
    return view;
}

class Dialog {
  public:
    Dialog(Effect &effect, PluginOptions &options, const Image &layer, const std::string &title, int threads);
    ~Dialog();
    Dialog(const Dialog &) = delete;
    Dialog &operator=(const Dialog &) = delete;

    bool run();

    // Called from the widgets' signals.
    void valueChanged(int control, const ControlValue &value);
    void lightChanged(Point light, bool fromPreview);
    void ownLayerChanged(bool on) { options_.ownLayer = on; }
    void previewPressed(double x, double y);
    void previewReleased();

  private:
    GtkWidget *buildPreview();
    GtkWidget *buildControls();
    void addColor(GtkTable *table, int row, ControlRow &r);
    void addSlider(GtkTable *table, int row, ControlRow &r);
    void addPoint(GtkTable *table, int row, ControlRow &r);
    void addPopup(GtkTable *table, int row, ControlRow &r);
    void addCheckbox(GtkTable *table, int row, ControlRow &r);

    void refreshSensitivity();
    Point light() const;
    void schedulePreview();
    void showPreview(RenderResult &&result, int downsample);
    void drawPreview();

    Effect &effect_;
    PluginOptions &options_;
    const Image &layer_;
    GtkWidget *dialog_ = nullptr;
    GtkWidget *area_ = nullptr;
    std::vector<std::unique_ptr<ControlRow>> rows_;
    ControlRow *lightRow_ = nullptr;
    bool updating_ = false; // widgets being set from code, not by the user
    PreviewView view_;
    bool dragging_ = false; // the light is being dragged: the view holds
    RenderResult shown_;    // the last proxy render
    bool haveShown_ = false;
    PreviewRenderer renderer_;
};

// ---- Signals ----------------------------------------------------------------

void onColor(GimpColorButton *button, gpointer data) {
    auto *row = static_cast<ControlRow *>(data);
    GimpRGB rgb;
    gimp_color_button_get_color(button, &rgb);
    guchar r = 0, g = 0, b = 0;
    gimp_rgb_get_uchar(&rgb, &r, &g, &b);
    row->owner->valueChanged(row->control, Color{r, g, b});
}

void onSlider(GtkAdjustment *adjustment, gpointer data) {
    auto *row = static_cast<ControlRow *>(data);
    row->owner->valueChanged(row->control, gtk_adjustment_get_value(adjustment));
}

void onPopup(GtkComboBox *combo, gpointer data) {
    auto *row = static_cast<ControlRow *>(data);
    row->owner->valueChanged(row->control, gtk_combo_box_get_active(combo) + 1);
}

void onCheckbox(GtkToggleButton *button, gpointer data) {
    auto *row = static_cast<ControlRow *>(data);
    row->owner->valueChanged(row->control, gtk_toggle_button_get_active(button) != FALSE);
}

void onPointSpin(GtkAdjustment *, gpointer data) {
    auto *row = static_cast<ControlRow *>(data);
    row->owner->lightChanged({gtk_adjustment_get_value(row->x), gtk_adjustment_get_value(row->y)}, false);
}

void onOwnLayer(GtkToggleButton *button, gpointer data) {
    static_cast<Dialog *>(data)->ownLayerChanged(gtk_toggle_button_get_active(button) != FALSE);
}

gboolean onPreviewButton(GtkWidget *, GdkEventButton *event, gpointer data) {
    if (event->button == 1) {
        static_cast<Dialog *>(data)->previewPressed(event->x, event->y);
    }
    return TRUE;
}

gboolean onPreviewRelease(GtkWidget *, GdkEventButton *event, gpointer data) {
    if (event->button == 1) {
        static_cast<Dialog *>(data)->previewReleased();
    }
    return TRUE;
}

gboolean onPreviewMotion(GtkWidget *, GdkEventMotion *event, gpointer data) {
    if (event->state & GDK_BUTTON1_MASK) {
        static_cast<Dialog *>(data)->previewPressed(event->x, event->y);
    }
    return TRUE;
}

// ---- Building ---------------------------------------------------------------

Dialog::Dialog(Effect &effect, PluginOptions &options, const Image &layer, const std::string &title,
               int threads)
    : effect_(effect), options_(options), layer_(layer),
      renderer_(
          layer,
          [this](RenderResult &&result, int downsample) { showPreview(std::move(result), downsample); },
          threads) {
    dialog_ =
        gimp_dialog_new(title.c_str(), "penumbrascope", nullptr, GtkDialogFlags(0), gimp_standard_help_func,
                        nullptr, "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog_), GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, -1);
    gimp_window_set_transient(GTK_WINDOW(dialog_));

    GtkWidget *box = gtk_hbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog_))), box, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), buildPreview(), FALSE, FALSE, 0);
    // The controls keep their height at the top of a taller dialog.
    GtkWidget *column = gtk_vbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), buildControls(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), column, TRUE, TRUE, 0);
    gtk_widget_show_all(box);
    refreshSensitivity();
    schedulePreview();
}

Dialog::~Dialog() {
    renderer_.stop(); // before the preview it draws into goes
    gtk_widget_destroy(dialog_);
}

bool Dialog::run() {
    gtk_widget_show(dialog_);
    return gimp_dialog_run(GIMP_DIALOG(dialog_)) == GTK_RESPONSE_OK;
}

GtkWidget *Dialog::buildPreview() {
    GtkWidget *vbox = gtk_vbox_new(FALSE, 6);
    GtkWidget *frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
    GtkWidget *align = gtk_alignment_new(0.5, 0.0, 0.0, 0.0);
    gtk_container_add(GTK_CONTAINER(align), frame);
    area_ = gimp_preview_area_new();
    gtk_widget_set_size_request(area_, kPreviewWidth, kPreviewHeight);
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(onPreviewButton), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(onPreviewRelease), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(onPreviewMotion), this);
    gtk_container_add(GTK_CONTAINER(frame), area_);
    gtk_box_pack_start(GTK_BOX(vbox), align, FALSE, FALSE, 0);
    GtkWidget *hint = gtk_label_new("Click or drag in the preview to place the light.");
    gtk_misc_set_alignment(GTK_MISC(hint), 0.0, 0.5);
    gtk_box_pack_start(GTK_BOX(vbox), hint, FALSE, FALSE, 0);
    return vbox;
}

GtkWidget *Dialog::buildControls() {
    const std::vector<ControlInfo> &controls = effect_.controls();
    // A point takes two rows (X and Y); the plug-in's own checkbox one more.
    const auto rows = static_cast<guint>(controls.size() * 2 + 1);
    GtkWidget *table = gtk_table_new(rows, 3, FALSE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 6);
    gtk_table_set_row_spacings(GTK_TABLE(table), 4);
    int row = 0;
    for (size_t i = 0; i < controls.size(); ++i) {
        auto r = std::make_unique<ControlRow>();
        r->owner = this;
        r->control = static_cast<int>(i);
        switch (controls[i].type) {
        case ControlType::Color:
            addColor(GTK_TABLE(table), row++, *r);
            break;
        case ControlType::Slider:
            addSlider(GTK_TABLE(table), row++, *r);
            break;
        case ControlType::Point:
            addPoint(GTK_TABLE(table), row, *r);
            row += 2;
            break;
        case ControlType::Popup:
            addPopup(GTK_TABLE(table), row++, *r);
            break;
        case ControlType::Checkbox:
            addCheckbox(GTK_TABLE(table), row++, *r);
            break;
        }
        rows_.push_back(std::move(r));
    }
    GtkWidget *own = gtk_check_button_new_with_label("Shadow on its own layer, below this one");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(own), options_.ownLayer);
    g_signal_connect(own, "toggled", G_CALLBACK(onOwnLayer), this);
    gtk_table_attach(GTK_TABLE(table), own, 1, 3, static_cast<guint>(row), static_cast<guint>(row + 1),
                     GTK_FILL, GTK_FILL, 0, 0);
    return table;
}

void Dialog::addColor(GtkTable *table, int row, ControlRow &r) {
    const ControlInfo &c = effect_.controls()[static_cast<size_t>(r.control)];
    const Color color = std::get<Color>(effect_.value(r.control));
    GimpRGB rgb;
    gimp_rgb_set_uchar(&rgb, color.red, color.green, color.blue);
    GtkWidget *button = gimp_color_button_new(controlName(c).c_str(), 60, 20, &rgb, GIMP_COLOR_AREA_FLAT);
    g_signal_connect(button, "color-changed", G_CALLBACK(onColor), &r);
    GtkWidget *label =
        gimp_table_attach_aligned(table, 0, row, controlName(c).c_str(), 0.0, 0.5, button, 1, TRUE);
    r.widgets = {label, button};
}

void Dialog::addSlider(GtkTable *table, int row, ControlRow &r) {
    const ControlInfo &c = effect_.controls()[static_cast<size_t>(r.control)];
    const double s = cli::displayScale(c);
    const double step = c.precision > 0 ? std::pow(10.0, -c.precision) : 1.0;
    r.scale = gimp_scale_entry_new(
        table, 0, row, controlName(c).c_str(), 200, 6, std::get<double>(effect_.value(r.control)) * s,
        c.sliderMin * s, c.sliderMax * s, step, step * 10, static_cast<guint>(std::max(c.precision, 0)),
        FALSE, c.validMin * s, c.validMax * s, nullptr, nullptr);
    g_signal_connect(r.scale, "value-changed", G_CALLBACK(onSlider), &r);
}

void Dialog::addPoint(GtkTable *table, int row, ControlRow &r) {
    const ControlInfo &c = effect_.controls()[static_cast<size_t>(r.control)];
    lightRow_ = &r;
    const Point p = light();
    GtkWidget *label = gtk_label_new(controlName(c).c_str());
    gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
    gtk_table_attach(table, label, 0, 1, static_cast<guint>(row), static_cast<guint>(row + 2), GTK_FILL,
                     GTK_FILL, 0, 0);
    r.widgets = {label};
    const char *axes[] = {"X", "Y"};
    const double values[] = {p.x, p.y};
    for (int k = 0; k < 2; ++k) {
        GtkWidget *spin = gimp_spin_button_new_with_range(-kPointLimit, kPointLimit, 1.0);
        gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), 0);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), values[k]);
        GtkAdjustment *adjustment = gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(spin));
        (k == 0 ? r.x : r.y) = adjustment;
        GtkWidget *hbox = gtk_hbox_new(FALSE, 4);
        gtk_box_pack_start(GTK_BOX(hbox), gtk_label_new(axes[k]), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(hbox), spin, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(hbox), gtk_label_new("px"), FALSE, FALSE, 0);
        gtk_table_attach(table, hbox, 1, 3, static_cast<guint>(row + k), static_cast<guint>(row + k + 1),
                         GTK_FILL, GTK_FILL, 0, 0);
        r.widgets.push_back(hbox);
    }
    g_signal_connect(r.x, "value-changed", G_CALLBACK(onPointSpin), &r);
    g_signal_connect(r.y, "value-changed", G_CALLBACK(onPointSpin), &r);
}

void Dialog::addPopup(GtkTable *table, int row, ControlRow &r) {
    const ControlInfo &c = effect_.controls()[static_cast<size_t>(r.control)];
    GtkWidget *combo = gtk_combo_box_text_new();
    for (const std::string &choice : c.choices) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), choice.c_str());
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), std::get<int>(effect_.value(r.control)) - 1);
    g_signal_connect(combo, "changed", G_CALLBACK(onPopup), &r);
    GtkWidget *label =
        gimp_table_attach_aligned(table, 0, row, controlName(c).c_str(), 0.0, 0.5, combo, 1, TRUE);
    r.widgets = {label, combo};
}

void Dialog::addCheckbox(GtkTable *table, int row, ControlRow &r) {
    const ControlInfo &c = effect_.controls()[static_cast<size_t>(r.control)];
    GtkWidget *check = gtk_check_button_new_with_label(controlName(c).c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), std::get<bool>(effect_.value(r.control)));
    g_signal_connect(check, "toggled", G_CALLBACK(onCheckbox), &r);
    gtk_table_attach(table, check, 1, 3, static_cast<guint>(row), static_cast<guint>(row + 1), GTK_FILL,
                     GTK_FILL, 0, 0);
    r.widgets = {check};
}

// ---- Reacting ---------------------------------------------------------------

void Dialog::valueChanged(int control, const ControlValue &value) {
    if (updating_) {
        return;
    }
    const ControlInfo &c = effect_.controls()[static_cast<size_t>(control)];
    ControlValue stored = value;
    if (const auto *shown = std::get_if<double>(&value)) {
        // The widget holds the shown number; the module its stored units.
        stored = std::clamp(*shown / cli::displayScale(c), c.validMin, c.validMax);
    }
    if (!effect_.setValue(control, stored)) {
        return; // the widget's range keeps values valid; a refusal changes nothing
    }
    refreshSensitivity();
    schedulePreview();
}

void Dialog::lightChanged(Point p, bool fromPreview) {
    if (updating_ || !lightRow_) {
        return;
    }
    p.x = std::clamp(std::round(p.x), -kPointLimit, kPointLimit);
    p.y = std::clamp(std::round(p.y), -kPointLimit, kPointLimit);
    if (!effect_.setValue(lightRow_->control, p)) {
        return;
    }
    if (fromPreview) {
        updating_ = true;
        gtk_adjustment_set_value(lightRow_->x, p.x);
        gtk_adjustment_set_value(lightRow_->y, p.y);
        updating_ = false;
    }
    drawPreview(); // the marker moves at once; the render follows
    schedulePreview();
}

void Dialog::previewPressed(double x, double y) {
    dragging_ = true;
    lightChanged({(x - view_.layerLeft) * view_.downsample, (y - view_.layerTop) * view_.downsample}, true);
}

void Dialog::previewReleased() {
    dragging_ = false;
    schedulePreview(); // refits the view to the output
}

void Dialog::refreshSensitivity() {
    for (const auto &r : rows_) {
        const bool enabled = effect_.controls()[static_cast<size_t>(r->control)].enabled;
        if (r->scale) {
            gimp_scale_entry_set_sensitive(r->scale, enabled);
        }
        for (GtkWidget *w : r->widgets) {
            gtk_widget_set_sensitive(w, enabled);
        }
    }
}

Point Dialog::light() const {
    const int control = lightRow_->control;
    const Point p = std::get<Point>(effect_.value(control));
    if (effect_.isSet(control)) {
        return p;
    }
    // Until it is set, a point holds its default as percent of the layer.
    return {std::round(p.x / 100.0 * layer_.width), std::round(p.y / 100.0 * layer_.height)};
}

void Dialog::schedulePreview() {
    std::unique_ptr<Effect> copy = effect_.clone();
    if (!dragging_) {
        OutputBounds output;
        if (!copy->bounds(layer_.width, layer_.height, {}, output)) {
            return;
        }
        view_ = fitView(output);
    }
    renderer_.request(std::move(copy), view_.downsample);
}

void Dialog::showPreview(RenderResult &&result, int downsample) {
    if (downsample != view_.downsample) {
        return; // made for an earlier view; the render for this one follows
    }
    shown_ = std::move(result);
    haveShown_ = true;
    drawPreview();
}

void Dialog::drawPreview() {
    // A grey surround, the proxy's pixels where the view shows them (GIMP
    // draws the checkerboard under their transparency), and a cross where
    // the light is.
    std::vector<guchar> pixels(size_t{kPreviewWidth} * kPreviewHeight * 4, 0);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = pixels[i + 1] = pixels[i + 2] = 96;
        pixels[i + 3] = 255;
    }
    if (haveShown_) {
        const Image &img = shown_.image;
        // The proxy's top-left in the preview area.
        const int left = view_.layerLeft - shown_.originX, top = view_.layerTop - shown_.originY;
        const int x0 = std::max(0, left), x1 = std::min(kPreviewWidth, left + img.width);
        for (int y = std::max(0, top); y < std::min(kPreviewHeight, top + img.height) && x0 < x1; ++y) {
            const guchar *src =
                img.rgba.data() + (size_t(y - top) * size_t(img.width) + size_t(x0 - left)) * 4;
            std::copy(src, src + size_t(x1 - x0) * 4,
                      pixels.data() + (size_t(y) * kPreviewWidth + size_t(x0)) * 4);
        }
    }
    if (lightRow_) {
        const Point p = light();
        const int cx = view_.layerLeft + static_cast<int>(std::floor(p.x / view_.downsample));
        const int cy = view_.layerTop + static_cast<int>(std::floor(p.y / view_.downsample));
        auto plot = [&](int x, int y, guchar v) {
            if (x >= 0 && y >= 0 && x < kPreviewWidth && y < kPreviewHeight) {
                guchar *px = pixels.data() + (size_t(y) * kPreviewWidth + size_t(x)) * 4;
                px[0] = px[1] = px[2] = v;
                px[3] = 255;
            }
        };
        for (int d = -7; d <= 7; ++d) {
            for (int w = -1; w <= 1; ++w) {
                plot(cx + d, cy + w, w == 0 ? 255 : 0);
                plot(cx + w, cy + d, w == 0 ? 255 : 0);
            }
        }
    }
    gimp_preview_area_draw(GIMP_PREVIEW_AREA(area_), 0, 0, kPreviewWidth, kPreviewHeight, GIMP_RGBA_IMAGE,
                           pixels.data(), kPreviewWidth * 4);
}

} // namespace

bool runDialog(Effect &effect, PluginOptions &options, const Image &layer, const std::string &title,
               int threads) {
    gimp_ui_init("penumbrascope-gimp", FALSE);
    Dialog dialog(effect, options, layer, title, threads);
    return dialog.run();
}

} // namespace penumbrascope::gimp
