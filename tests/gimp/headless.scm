; headless.scm - Script-Fu helpers for the headless plug-in test. Each case
; loads a PNG layer, runs plug-in-penumbrascope on it, exports every layer
; of the image (top to bottom) as PNG and reports each layer's name,
; offsets and stack position on standard error as
; "penumbrascope-test TAG INDEX X Y POSITION NAME".

(define (penumbrascope-test-export img layer path)
  ; Colours of transparent pixels are kept, as the tool keeps them.
  (file-png-save2 RUN-NONINTERACTIVE img layer path path 0 9 0 0 0 0 0 0 1))

(define (penumbrascope-test-report tag index img layer)
  (let ((offsets (gimp-drawable-offsets layer)))
    (gimp-message (string-append "penumbrascope-test " tag " " (number->string index) " "
                                 (number->string (car offsets)) " " (number->string (cadr offsets)) " "
                                 (number->string (car (gimp-image-get-item-position img layer))) " "
                                 (car (gimp-item-get-name layer))))))

(define (penumbrascope-test-export-all tag dir img)
  (let loop ((layers (vector->list (cadr (gimp-image-get-layers img)))) (index 0))
    (if (pair? layers)
        (begin
          (penumbrascope-test-export img (car layers)
                                     (string-append dir "/" tag "-" (number->string index) ".png"))
          (penumbrascope-test-report tag index img (car layers))
          (loop (cdr layers) (+ index 1))))))

; FLATTEN 1 first flattens the image (an RGB layer without alpha) and
; exports it as TAG-input.png; a PRECISION other than 0 converts the image
; to it (PRECISION-U16-GAMMA, say) before the call. With MODE RUN-WITH-LAST-VALS the plug-in
; ignores ARGS, which Script-Fu still needs.
(define (penumbrascope-test-case tag input dir flatten precision x y mode args)
  (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE input input)))
         (layer (car (gimp-image-get-active-layer img))))
    (if (= flatten 1)
        (begin
          (set! layer (car (gimp-image-flatten img)))
          (penumbrascope-test-export img layer (string-append dir "/" tag "-input.png"))))
    (if (not (= precision 0))
        (gimp-image-convert-precision img precision))
    (gimp-layer-set-offsets layer x y)
    (apply plug-in-penumbrascope (append (list mode img layer) args))
    (penumbrascope-test-export-all tag dir img)
    (gimp-image-delete img)))

; A layer over the plug-in's size limit: refused before any pixel is read.
(define (penumbrascope-test-too-large)
  (let* ((img (car (gimp-image-new 30001 30000 RGB)))
         (layer (car (gimp-layer-new img 30001 30000 RGBA-IMAGE "large" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer img layer 0 0)
    (plug-in-penumbrascope RUN-NONINTERACTIVE img layer '(0 0 0) 50 10 10 10 0 1 100 0 0 0)))

; A small layer that a far light with Resize Layer would grow to 30000 x
; 30000, past GIMP's maximum new image size: refused before any pixel is read.
(define (penumbrascope-test-far-light)
  (let* ((img (car (gimp-image-new 64 64 RGB)))
         (layer (car (gimp-layer-new img 64 64 RGBA-IMAGE "small" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer img layer 0 0)
    (plug-in-penumbrascope RUN-NONINTERACTIVE img layer '(0 0 0) 50 -30000 -30000 99.9 0 1 100 0 1 0)))

; A layer whose pixels or place may not change, or that is not RGB: REFUSAL
; is "group" (a layer group), "pixels" (pixels locked), "position" (position
; locked, with Resize Layer growing it) or "grayscale" (a grey image's layer).
(define (penumbrascope-test-locked refusal input)
  (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE input input)))
         (layer (car (gimp-image-get-active-layer img))))
    (cond ((equal? refusal "group")
           (set! layer (car (gimp-layer-group-new img)))
           (gimp-image-insert-layer img layer 0 0))
          ((equal? refusal "pixels") (gimp-item-set-lock-content layer TRUE))
          ((equal? refusal "position") (gimp-item-set-lock-position layer TRUE))
          ((equal? refusal "grayscale") (gimp-image-convert-grayscale img)))
    (plug-in-penumbrascope RUN-NONINTERACTIVE img layer '(0 0 0) 50 10 -100 30 0 1 100 0 1 0)))

; A selection (a rectangle in the image) while the layer is rendered in
; place: the layer is exported as TAG-0.png.
(define (penumbrascope-test-selection tag input dir x y width height args)
  (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE input input)))
         (layer (car (gimp-image-get-active-layer img))))
    (gimp-image-select-rectangle img CHANNEL-OP-REPLACE x y width height)
    (apply plug-in-penumbrascope (append (list RUN-NONINTERACTIVE img layer) args))
    (penumbrascope-test-export img layer (string-append dir "/" tag "-0.png"))
    (gimp-image-delete img)))

; The resident process's hand-over with a progress relay that no longer
; answers, as when GIMP's Cancel has ended the menu entry's process; the
; layer is exported as TAG-0.png.
(define (penumbrascope-test-cancelled tag input dir values)
  (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE input input)))
         (layer (car (gimp-image-get-active-layer img))))
    (plug-in-penumbrascope-resident-run RUN-NONINTERACTIVE img layer values "penumbrascope-test-no-relay")
    (penumbrascope-test-export img layer (string-append dir "/" tag "-0.png"))
    (gimp-image-delete img)))
