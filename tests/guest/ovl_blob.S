# The overlay image of ovl.exe, carried as data and copied to OVL_BASE at run time.
    .section .rodata
    .balign 4
    .globl ovl_image
ovl_image:
    .incbin "ovl_overlay.bin"
    .globl ovl_image_end
ovl_image_end:
