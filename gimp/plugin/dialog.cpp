// dialog.cpp - the dialog's widgets, built from the controls the module
// declares, and the preview that shows a proxy render of the result.
//
// Values go to the effect as they change (in the units the module stores,
// through the same display scale the tool uses), then every control's
// enabled state is read back from the module, so the enabling rule lives in
// the module alone. Reset sets the module's declared defaults and the
// widgets follow the effect; Help opens the plug-in's help page through
// GIMP's help system.
#include "dialog.hpp"

#include "dialog_state.hpp"
#include "preview_renderer.hpp"
#include "run_plugin.hpp"
#include "stage_log.hpp"

#include "penumbrascope/frontend/option_names.hpp"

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
// The dialog's answer for the Reset button (GIMP's filters use the same).
constexpr gint kResponseReset = 1;

class Dialog;

// The widgets of one control, and the way back to the dialog from their
// signals.
struct ControlRow {
    Dialog *owner = nullptr;
    int control = -1;
    std::vector<GtkWidget *> widgets; // made insensitive when the control is disabled
    GtkWidget *input = nullptr;       // the colour button, choice list or checkbox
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
    void ownLayerChanged(bool on);
    void previewToggled(bool on);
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

    void reset();
    void showValues(); // every widget set from the effect's values
    void refreshSensitivity();
    Point light() const;
    void schedulePreview();
    void showPreview(RenderResult &&result, int downsample);
    const Image &layerProxy(); // the layer alone at the view's downsampling
    void drawPreview();

    Effect &effect_;
    PluginOptions &options_;
    const Image &layer_;
    GtkWidget *dialog_ = nullptr;
    GtkWidget *area_ = nullptr;
    GtkWidget *ownLayer_ = nullptr;
    std::vector<std::unique_ptr<ControlRow>> rows_;
    ControlRow *lightRow_ = nullptr;
    bool updating_ = false; // widgets being set from code, not by the user
    PreviewView view_;
    bool dragging_ = false; // the light is being dragged: the view holds
    RenderResult shown_;    // the last proxy render
    bool haveShown_ = false;
    bool previewOn_ = true; // off: the layer alone, nothing rendered
    Image proxy_;           // the layer alone at proxyDownsample_
    int proxyDownsample_ = 0;
    int threads_;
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

void onPreviewToggle(GtkToggleButton *button, gpointer data) {
    static_cast<Dialog *>(data)->previewToggled(gtk_toggle_button_get_active(button) != FALSE);
}

// GTK 2 draws an insensitive label embossed, with a white copy of its text
// under it, which on a dark theme reads as bold rather than disabled (and
// GIMP's dark theme gives insensitive text nearly the normal colour). Such a
// label is drawn here flat, halfway between the theme's text and background
// colours; it stays insensitive all the same.
gboolean onLabelExpose(GtkWidget *widget, GdkEventExpose *event, gpointer) {
    if (gtk_widget_get_state(widget) != GTK_STATE_INSENSITIVE) {
        return FALSE;
    }
    GtkStyle *style = gtk_widget_get_style(widget);
    const GdkColor &fg = style->fg[GTK_STATE_NORMAL], &bg = style->bg[GTK_STATE_NORMAL];
    const auto half = [](guint16 a, guint16 b) { return static_cast<guint16>((guint32{a} + b) / 2); };
    GdkColor dim{0, half(fg.red, bg.red), half(fg.green, bg.green), half(fg.blue, bg.blue)};
    gint x = 0, y = 0;
    gtk_label_get_layout_offsets(GTK_LABEL(widget), &x, &y);
    GdkGC *gc = style->fg_gc[GTK_STATE_INSENSITIVE];
    gdk_gc_set_clip_rectangle(gc, &event->area);
    gdk_draw_layout_with_colors(gtk_widget_get_window(widget), gc, x, y,
                                gtk_label_get_layout(GTK_LABEL(widget)), &dim, nullptr);
    gdk_gc_set_clip_rectangle(gc, nullptr);
    return TRUE;
}

// `widget` itself when it is a label, else the label it holds (a check
// button's), drawn flat when insensitive.
void flatWhenInsensitive(GtkWidget *widget) {
    GtkWidget *label = GTK_IS_BIN(widget) ? gtk_bin_get_child(GTK_BIN(widget)) : widget;
    if (label && GTK_IS_LABEL(label)) {
        g_signal_connect(label, "expose-event", G_CALLBACK(onLabelExpose), nullptr);
    }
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
    : effect_(effect), options_(options), layer_(layer), threads_(threads),
      renderer_(
          layer,
          [this](RenderResult &&result, int downsample) { showPreview(std::move(result), downsample); },
          threads) {
    dialog_ = gimp_dialog_new(title.c_str(), "penumbrascope", nullptr, GtkDialogFlags(0),
                              gimp_standard_help_func, kProcedureName, "_Reset", kResponseReset, "_Cancel",
                              GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog_), kResponseReset, GTK_RESPONSE_OK,
                                            GTK_RESPONSE_CANCEL, -1);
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
    markStage("shown");
    for (;;) {
        const gint response = gimp_dialog_run(GIMP_DIALOG(dialog_));
        if (response != kResponseReset) {
            return response == GTK_RESPONSE_OK;
        }
        reset();
    }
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
    GtkWidget *row = gtk_hbox_new(FALSE, 12);
    GtkWidget *toggle = gtk_check_button_new_with_mnemonic("_Preview");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), previewOn_);
    g_signal_connect(toggle, "toggled", G_CALLBACK(onPreviewToggle), this);
    gtk_box_pack_start(GTK_BOX(row), toggle, FALSE, FALSE, 0);
    GtkWidget *hint = gtk_label_new("Click or drag in the preview to place the light.");
    gtk_misc_set_alignment(GTK_MISC(hint), 1.0, 0.5);
    gtk_box_pack_start(GTK_BOX(row), hint, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), row, FALSE, FALSE, 0);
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
    ownLayer_ = gtk_check_button_new_with_label("Shadow on its own layer, below this one");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ownLayer_), options_.ownLayer);
    g_signal_connect(ownLayer_, "toggled", G_CALLBACK(onOwnLayer), this);
    gtk_table_attach(GTK_TABLE(table), ownLayer_, 1, 3, static_cast<guint>(row), static_cast<guint>(row + 1),
                     GTK_FILL, GTK_FILL, 0, 0);
    for (const auto &r : rows_) {
        for (GtkWidget *w : r->widgets) {
            flatWhenInsensitive(w);
        }
        if (r->scale) {
            flatWhenInsensitive(GTK_WIDGET(GIMP_SCALE_ENTRY_LABEL(r->scale)));
        }
    }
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
    r.input = button;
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
    const double values[] = {std::round(p.x), std::round(p.y)};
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
    r.input = combo;
}

void Dialog::addCheckbox(GtkTable *table, int row, ControlRow &r) {
    const ControlInfo &c = effect_.controls()[static_cast<size_t>(r.control)];
    GtkWidget *check = gtk_check_button_new_with_label(controlName(c).c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), std::get<bool>(effect_.value(r.control)));
    g_signal_connect(check, "toggled", G_CALLBACK(onCheckbox), &r);
    gtk_table_attach(table, check, 1, 3, static_cast<guint>(row), static_cast<guint>(row + 1), GTK_FILL,
                     GTK_FILL, 0, 0);
    r.widgets = {check};
    r.input = check;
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

void Dialog::ownLayerChanged(bool on) {
    options_.ownLayer = on;
    refreshSensitivity();
}

void Dialog::previewToggled(bool on) {
    previewOn_ = on;
    haveShown_ = false; // a render from before is stale by the time it is on again
    if (on) {
        schedulePreview();
    }
    drawPreview();
}

void Dialog::reset() {
    std::string error;
    if (!resetToDefaults(effect_, options_, error)) {
        g_message("Penumbrascope: cannot reset %s", error.c_str());
    }
    showValues();
    refreshSensitivity();
    drawPreview();
    schedulePreview();
}

void Dialog::showValues() {
    updating_ = true;
    for (const auto &r : rows_) {
        const ControlInfo &c = effect_.controls()[static_cast<size_t>(r->control)];
        const ControlValue value = effect_.value(r->control);
        switch (c.type) {
        case ControlType::Color: {
            const Color color = std::get<Color>(value);
            GimpRGB rgb;
            gimp_rgb_set_uchar(&rgb, color.red, color.green, color.blue);
            gimp_color_button_set_color(GIMP_COLOR_BUTTON(r->input), &rgb);
            break;
        }
        case ControlType::Slider:
            gtk_adjustment_set_value(GTK_ADJUSTMENT(r->scale),
                                     std::get<double>(value) * cli::displayScale(c));
            break;
        case ControlType::Point: {
            const Point p = light();
            gtk_adjustment_set_value(r->x, std::round(p.x));
            gtk_adjustment_set_value(r->y, std::round(p.y));
            break;
        }
        case ControlType::Popup:
            gtk_combo_box_set_active(GTK_COMBO_BOX(r->input), std::get<int>(value) - 1);
            break;
        case ControlType::Checkbox:
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(r->input), std::get<bool>(value));
            break;
        }
    }
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ownLayer_), options_.ownLayer);
    updating_ = false;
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
    const std::vector<bool> sensitive = controlSensitivity(effect_, options_);
    for (const auto &r : rows_) {
        const bool enabled = sensitive[static_cast<size_t>(r->control)];
        if (r->scale) {
            gimp_scale_entry_set_sensitive(r->scale, enabled);
        }
        for (GtkWidget *w : r->widgets) {
            gtk_widget_set_sensitive(w, enabled);
        }
    }
}

Point Dialog::light() const {
    return pointInPixels(effect_, lightRow_->control, layer_.width, layer_.height);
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
    if (previewOn_) {
        renderer_.request(std::move(copy), view_.downsample);
    } else {
        drawPreview(); // the layer alone, in the refitted view
    }
}

void Dialog::showPreview(RenderResult &&result, int downsample) {
    if (!previewOn_ || downsample != view_.downsample) {
        return; // made for an earlier view; the render for this one follows
    }
    shown_ = std::move(result);
    haveShown_ = true;
    drawPreview();
}

const Image &Dialog::layerProxy() {
    if (proxyDownsample_ != view_.downsample) {
        WorldImage world;
        proxy_ = {};
        if (downscaleLayer(layer_, view_.downsample, threads_, world)) {
            proxy_.width = world.width();
            proxy_.height = world.height();
            proxy_.rgba.resize(size_t(world.width()) * size_t(world.height()) * 4);
            for (int32_t y = 0; y < world.height(); ++y) {
                rgbaFromArgb(world.row(y), proxy_.rgba.data() + size_t(y) * size_t(world.width()) * 4,
                             size_t(world.width()));
            }
        }
        proxyDownsample_ = view_.downsample;
    }
    return proxy_;
}

void Dialog::drawPreview() {
    // A grey surround, the proxy's pixels where the view shows them (GIMP
    // draws the checkerboard under their transparency), and a cross where
    // the light is. With the preview off, the layer alone stands where it
    // lies in the output.
    std::vector<guchar> pixels(size_t{kPreviewWidth} * kPreviewHeight * 4, 0);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = pixels[i + 1] = pixels[i + 2] = 96;
        pixels[i + 3] = 255;
    }
    const Image *img = previewOn_ ? (haveShown_ ? &shown_.image : nullptr) : &layerProxy();
    if (img) {
        // The image's top-left in the preview area.
        const int left = view_.layerLeft - (previewOn_ ? shown_.originX : 0);
        const int top = view_.layerTop - (previewOn_ ? shown_.originY : 0);
        const int x0 = std::max(0, left), x1 = std::min(kPreviewWidth, left + img->width);
        for (int y = std::max(0, top); y < std::min(kPreviewHeight, top + img->height) && x0 < x1; ++y) {
            const guchar *src =
                img->rgba.data() + (size_t(y - top) * size_t(img->width) + size_t(x0 - left)) * 4;
            std::copy(src, src + size_t(x1 - x0) * 4,
                      pixels.data() + (size_t(y) * kPreviewWidth + size_t(x0)) * 4);
        }
    }
    if (lightRow_) {
        const Point p = light();
        const int cx = view_.layerLeft + static_cast<int>(std::floor(p.x / view_.downsample));
        const int cy = view_.layerTop + static_cast<int>(std::floor(p.y / view_.downsample));
        drawLightMarker(pixels, kPreviewWidth, kPreviewHeight, cx, cy);
    }
    gimp_preview_area_draw(GIMP_PREVIEW_AREA(area_), 0, 0, kPreviewWidth, kPreviewHeight, GIMP_RGBA_IMAGE,
                           pixels.data(), kPreviewWidth * 4);
}

} // namespace

bool runDialog(Effect &effect, PluginOptions &options, const Image &layer, const std::string &title,
               int threads) {
    gimp_ui_init("penumbrascope-gimp", FALSE);
    markStage("ui");
    Dialog dialog(effect, options, layer, title, threads);
    return dialog.run();
}

} // namespace penumbrascope::gimp
