/* Shared by the guest test programs. */
#ifndef KORV_GUEST_H
#define KORV_GUEST_H

/* Written last by a program that ran to its end, so a harness can tell a finished run. */
#define GUEST_RESULT_MAGIC 0x600DC0DEu

#endif
