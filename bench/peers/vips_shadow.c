/* vips_shadow.c - the benchmark's shadow as one libvips program, with the
 * same operations as the vips command-line chain but without the files in
 * between: alpha extracted, Gaussian-blurred, scaled x2 about the light
 * (W/2, H/4) with bilinear interpolation, made into black at half opacity,
 * and the layer composited over it. A layer without alpha (a photo) is
 * opaque: it gets an alpha band of 255 first.
 *
 * Usage: vips_shadow IN OUT   (OUT may carry save options, e.g. out.png[compression=6])
 */
#include <stdio.h>
#include <vips/vips.h>

int main(int argc, char **argv) {
    VipsImage *given = NULL, *in = NULL, *alpha = NULL, *blurred = NULL, *scaled = NULL, *shadow = NULL, *out = NULL;
    double a[4] = {0, 0, 0, 0.5}, b[4] = {0, 0, 0, 0};
    int rc = 1;
    if (VIPS_INIT(argv[0])) {
        vips_error_exit(NULL);
    }
    if (argc != 3) {
        fprintf(stderr, "usage: vips_shadow IN OUT\n");
        return 2;
    }
    if (!(given = vips_image_new_from_file(argv[1], NULL))) {
        goto done;
    }
    if (vips_image_hasalpha(given)) {
        in = given;
        g_object_ref(in);
    } else if (vips_bandjoin_const1(given, &in, 255, NULL)) {
        goto done;
    }
    {
        const int w = vips_image_get_width(in), h = vips_image_get_height(in);
        const int area[4] = {0, 0, w, h};
        VipsArrayInt *oarea = vips_array_int_new(area, 4);
        VipsInterpolate *bilinear = vips_interpolate_new("bilinear");
        int failed;
        failed = vips_extract_band(in, &alpha, 3, NULL) ||
                 vips_gaussblur(alpha, &blurred, 3.333, "min_ampl", 0.011, NULL) ||
                 vips_affine(blurred, &scaled, 2.0, 0.0, 0.0, 2.0, "interpolate", bilinear, "odx", -w / 2.0,
                             "ody", -h / 4.0, "oarea", oarea, NULL) ||
                 vips_linear(scaled, &shadow, a, b, 4, "uchar", TRUE, NULL) ||
                 vips_composite2(shadow, in, &out, VIPS_BLEND_MODE_OVER, NULL) ||
                 vips_image_write_to_file(out, argv[2], NULL);
        g_object_unref(bilinear);
        vips_area_unref(VIPS_AREA(oarea));
        if (failed) {
            goto done;
        }
    }
    rc = 0;
done:
    if (rc) {
        fprintf(stderr, "vips_shadow: %s", vips_error_buffer());
    }
    VIPS_UNREF(out);
    VIPS_UNREF(shadow);
    VIPS_UNREF(scaled);
    VIPS_UNREF(blurred);
    VIPS_UNREF(alpha);
    VIPS_UNREF(in);
    VIPS_UNREF(given);
    vips_shutdown();
    return rc;
}
