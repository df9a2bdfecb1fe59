// Made by mp3/tools/imdct_vfp.py: do not edit. The hybrid stage's IMDCT of
// one subband as VFP code for the board, operation for operation as the C++:
// of a long block (209 instructions) as Dct4 and LongImdct, of three short
// windows (203 instructions) as ShortImdct.
#pragma once

// x: the subband's 18 lines; k: 0.5, cos 30, 40, 50, 70 and 80 degrees, then
// Lee's nine factors; w: the 36 signed window values; ov and ovs: the
// subband's 18 overlap values, read from ov, written from ovs. Each of these
// moves past what it covers. u7, u16: out's rows 7 and 16 (rows 128 bytes
// apart).
#define MP3_IMDCT36_VFP           \
  "vldmia %[x]!, {s0-s17}\n\t"    \
  "vadd.f32 s17, s17, s16\n\t"    \
  "vadd.f32 s16, s16, s15\n\t"    \
  "vadd.f32 s15, s15, s14\n\t"    \
  "vadd.f32 s14, s14, s13\n\t"    \
  "vadd.f32 s13, s13, s12\n\t"    \
  "vadd.f32 s12, s12, s11\n\t"    \
  "vadd.f32 s11, s11, s10\n\t"    \
  "vadd.f32 s10, s10, s9\n\t"     \
  "vadd.f32 s9, s9, s8\n\t"       \
  "vadd.f32 s8, s8, s7\n\t"       \
  "vadd.f32 s7, s7, s6\n\t"       \
  "vadd.f32 s6, s6, s5\n\t"       \
  "vadd.f32 s5, s5, s4\n\t"       \
  "vadd.f32 s4, s4, s3\n\t"       \
  "vadd.f32 s3, s3, s2\n\t"       \
  "vadd.f32 s2, s2, s1\n\t"       \
  "vadd.f32 s1, s1, s0\n\t"       \
  "vadd.f32 s17, s17, s15\n\t"    \
  "vadd.f32 s15, s15, s13\n\t"    \
  "vadd.f32 s13, s13, s11\n\t"    \
  "vadd.f32 s11, s11, s9\n\t"     \
  "vadd.f32 s9, s9, s7\n\t"       \
  "vadd.f32 s7, s7, s5\n\t"       \
  "vadd.f32 s5, s5, s3\n\t"       \
  "vadd.f32 s3, s3, s1\n\t"       \
  "vldmia %[k]!, {s18-s23}\n\t"   \
  "vsub.f32 s24, s0, s12\n\t"     \
  "vsub.f32 s25, s0, s4\n\t"      \
  "vmla.f32 s0, s12, s18\n\t"     \
  "vadd.f32 s26, s4, s8\n\t"      \
  "vadd.f32 s27, s4, s16\n\t"     \
  "vsub.f32 s28, s16, s8\n\t"     \
  "vsub.f32 s4, s4, s8\n\t"       \
  "vsub.f32 s4, s4, s16\n\t"      \
  "vmla.f32 s24, s4, s18\n\t"     \
  "vadd.f32 s4, s25, s8\n\t"      \
  "vsub.f32 s4, s4, s12\n\t"      \
  "vadd.f32 s4, s4, s16\n\t"      \
  "vmov.f32 s8, s0\n\t"           \
  "vmla.f32 s8, s26, s20\n\t"     \
  "vmla.f32 s8, s27, s23\n\t"     \
  "vmov.f32 s12, s0\n\t"          \
  "vmla.f32 s12, s28, s20\n\t"    \
  "vmls.f32 s12, s26, s23\n\t"    \
  "vmls.f32 s0, s27, s20\n\t"     \
  "vmls.f32 s0, s28, s23\n\t"     \
  "vmul.f32 s6, s6, s19\n\t"      \
  "vadd.f32 s16, s2, s10\n\t"     \
  "vadd.f32 s25, s2, s14\n\t"     \
  "vsub.f32 s26, s10, s14\n\t"    \
  "vsub.f32 s2, s2, s10\n\t"      \
  "vsub.f32 s2, s2, s14\n\t"      \
  "vmul.f32 s2, s2, s19\n\t"      \
  "vadd.f32 s10, s24, s2\n\t"     \
  "vsub.f32 s2, s24, s2\n\t"      \
  "vmul.f32 s14, s16, s21\n\t"    \
  "vmla.f32 s14, s25, s22\n\t"    \
  "vadd.f32 s14, s14, s6\n\t"     \
  "vadd.f32 s24, s8, s14\n\t"     \
  "vsub.f32 s8, s8, s14\n\t"      \
  "vmul.f32 s14, s25, s21\n\t"    \
  "vmls.f32 s14, s26, s22\n\t"    \
  "vsub.f32 s14, s14, s6\n\t"     \
  "vadd.f32 s25, s12, s14\n\t"    \
  "vsub.f32 s12, s12, s14\n\t"    \
  "vmul.f32 s14, s16, s22\n\t"    \
  "vmla.f32 s14, s26, s21\n\t"    \
  "vsub.f32 s6, s14, s6\n\t"      \
  "vadd.f32 s14, s0, s6\n\t"      \
  "vsub.f32 s0, s0, s6\n\t"       \
  "vsub.f32 s6, s1, s13\n\t"      \
  "vsub.f32 s16, s1, s5\n\t"      \
  "vmla.f32 s1, s13, s18\n\t"     \
  "vadd.f32 s26, s5, s9\n\t"      \
  "vadd.f32 s27, s5, s17\n\t"     \
  "vsub.f32 s28, s17, s9\n\t"     \
  "vsub.f32 s5, s5, s9\n\t"       \
  "vsub.f32 s5, s5, s17\n\t"      \
  "vmla.f32 s6, s5, s18\n\t"      \
  "vadd.f32 s5, s16, s9\n\t"      \
  "vsub.f32 s5, s5, s13\n\t"      \
  "vadd.f32 s5, s5, s17\n\t"      \
  "vmov.f32 s9, s1\n\t"           \
  "vmla.f32 s9, s26, s20\n\t"     \
  "vmla.f32 s9, s27, s23\n\t"     \
  "vmov.f32 s13, s1\n\t"          \
  "vmla.f32 s13, s28, s20\n\t"    \
  "vmls.f32 s13, s26, s23\n\t"    \
  "vmls.f32 s1, s27, s20\n\t"     \
  "vmls.f32 s1, s28, s23\n\t"     \
  "vmul.f32 s7, s7, s19\n\t"      \
  "vadd.f32 s16, s3, s11\n\t"     \
  "vadd.f32 s17, s3, s15\n\t"     \
  "vsub.f32 s18, s11, s15\n\t"    \
  "vsub.f32 s3, s3, s11\n\t"      \
  "vsub.f32 s3, s3, s15\n\t"      \
  "vmul.f32 s3, s3, s19\n\t"      \
  "vadd.f32 s11, s6, s3\n\t"      \
  "vsub.f32 s3, s6, s3\n\t"       \
  "vmul.f32 s6, s16, s21\n\t"     \
  "vmla.f32 s6, s17, s22\n\t"     \
  "vadd.f32 s6, s6, s7\n\t"       \
  "vadd.f32 s15, s9, s6\n\t"      \
  "vsub.f32 s6, s9, s6\n\t"       \
  "vmul.f32 s9, s17, s21\n\t"     \
  "vmls.f32 s9, s18, s22\n\t"     \
  "vsub.f32 s9, s9, s7\n\t"       \
  "vadd.f32 s17, s13, s9\n\t"     \
  "vsub.f32 s9, s13, s9\n\t"      \
  "vmul.f32 s13, s16, s22\n\t"    \
  "vmla.f32 s13, s18, s21\n\t"    \
  "vsub.f32 s7, s13, s7\n\t"      \
  "vadd.f32 s13, s1, s7\n\t"      \
  "vsub.f32 s1, s1, s7\n\t"       \
  "vldmia %[k]!, {s18-s23}\n\t"   \
  "vldmia %[k]!, {s26-s28}\n\t"   \
  "vmul.f32 s7, s15, s18\n\t"     \
  "vsub.f32 s15, s24, s7\n\t"     \
  "vadd.f32 s7, s24, s7\n\t"      \
  "vmul.f32 s11, s11, s19\n\t"    \
  "vsub.f32 s16, s10, s11\n\t"    \
  "vadd.f32 s10, s10, s11\n\t"    \
  "vmul.f32 s11, s17, s20\n\t"    \
  "vsub.f32 s17, s25, s11\n\t"    \
  "vadd.f32 s11, s25, s11\n\t"    \
  "vmul.f32 s13, s13, s21\n\t"    \
  "vsub.f32 s18, s14, s13\n\t"    \
  "vadd.f32 s13, s14, s13\n\t"    \
  "vmul.f32 s5, s5, s22\n\t"      \
  "vsub.f32 s14, s4, s5\n\t"      \
  "vadd.f32 s4, s4, s5\n\t"       \
  "vmul.f32 s1, s1, s23\n\t"      \
  "vsub.f32 s5, s0, s1\n\t"       \
  "vadd.f32 s0, s0, s1\n\t"       \
  "vmul.f32 s1, s9, s26\n\t"      \
  "vsub.f32 s9, s12, s1\n\t"      \
  "vadd.f32 s1, s12, s1\n\t"      \
  "vmul.f32 s3, s3, s27\n\t"      \
  "vsub.f32 s12, s2, s3\n\t"      \
  "vadd.f32 s2, s2, s3\n\t"       \
  "vmul.f32 s3, s6, s28\n\t"      \
  "vsub.f32 s6, s8, s3\n\t"       \
  "vadd.f32 s3, s8, s3\n\t"       \
  "vldmia %[w]!, {s19-s27}\n\t"   \
  "vldmia %[ov]!, {s28-s31}\n\t"  \
  "vmla.f32 s28, s6, s19\n\t"     \
  "vstr s28, [%[u7], #-896]\n\t"  \
  "vmla.f32 s29, s12, s20\n\t"    \
  "vstr s29, [%[u7], #-768]\n\t"  \
  "vmla.f32 s30, s9, s21\n\t"     \
  "vstr s30, [%[u7], #-640]\n\t"  \
  "vmla.f32 s31, s5, s22\n\t"     \
  "vstr s31, [%[u7], #-512]\n\t"  \
  "vldmia %[ov]!, {s19-s22}\n\t"  \
  "vldmia %[ov]!, {s8}\n\t"       \
  "vmla.f32 s19, s14, s23\n\t"    \
  "vstr s19, [%[u7], #-384]\n\t"  \
  "vmla.f32 s20, s18, s24\n\t"    \
  "vstr s20, [%[u7], #-256]\n\t"  \
  "vmla.f32 s21, s17, s25\n\t"    \
  "vstr s21, [%[u7], #-128]\n\t"  \
  "vmla.f32 s22, s16, s26\n\t"    \
  "vstr s22, [%[u7], #0]\n\t"     \
  "vmla.f32 s8, s15, s27\n\t"     \
  "vstr s8, [%[u7], #128]\n\t"    \
  "vldmia %[w]!, {s19-s27}\n\t"   \
  "vldmia %[ov]!, {s28-s31}\n\t"  \
  "vmla.f32 s28, s15, s19\n\t"    \
  "vstr s28, [%[u7], #256]\n\t"   \
  "vmla.f32 s29, s16, s20\n\t"    \
  "vstr s29, [%[u7], #384]\n\t"   \
  "vmla.f32 s30, s17, s21\n\t"    \
  "vstr s30, [%[u7], #512]\n\t"   \
  "vmla.f32 s31, s18, s22\n\t"    \
  "vstr s31, [%[u7], #640]\n\t"   \
  "vldmia %[ov]!, {s15-s19}\n\t"  \
  "vmla.f32 s15, s14, s23\n\t"    \
  "vstr s15, [%[u7], #768]\n\t"   \
  "vmla.f32 s16, s5, s24\n\t"     \
  "vstr s16, [%[u7], #896]\n\t"   \
  "vmla.f32 s17, s9, s25\n\t"     \
  "vstr s17, [%[u16], #-128]\n\t" \
  "vmla.f32 s18, s12, s26\n\t"    \
  "vstr s18, [%[u16], #0]\n\t"    \
  "vmla.f32 s19, s6, s27\n\t"     \
  "vstr s19, [%[u16], #128]\n\t"  \
  "vldmia %[w]!, {s14-s22}\n\t"   \
  "vmul.f32 s14, s3, s14\n\t"     \
  "vmul.f32 s15, s2, s15\n\t"     \
  "vmul.f32 s16, s1, s16\n\t"     \
  "vmul.f32 s17, s0, s17\n\t"     \
  "vmul.f32 s18, s4, s18\n\t"     \
  "vmul.f32 s19, s13, s19\n\t"    \
  "vmul.f32 s20, s11, s20\n\t"    \
  "vmul.f32 s21, s10, s21\n\t"    \
  "vmul.f32 s22, s7, s22\n\t"     \
  "vstmia %[ovs]!, {s14-s22}\n\t" \
  "vldmia %[w]!, {s14-s22}\n\t"   \
  "vmul.f32 s14, s7, s14\n\t"     \
  "vmul.f32 s15, s10, s15\n\t"    \
  "vmul.f32 s16, s11, s16\n\t"    \
  "vmul.f32 s17, s13, s17\n\t"    \
  "vmul.f32 s18, s4, s18\n\t"     \
  "vmul.f32 s19, s0, s19\n\t"     \
  "vmul.f32 s20, s1, s20\n\t"     \
  "vmul.f32 s21, s2, s21\n\t"     \
  "vmul.f32 s22, s3, s22\n\t"     \
  "vstmia %[ovs]!, {s14-s22}\n\t"

// The same of short windows, their 18 lines xr[from[i]] (from: 16-bit, t0 and
// t1 two registers for their addresses); k: 0.5, cos 30 degrees and Lee's three
// factors; w: the 12 signed window values. The overlap's first 12 values are
// written, not its last 6.
#define MP3_IMDCT12_VFP                 \
  "vldmia %[k]!, {s0-s4}\n\t"           \
  "vldmia %[w]!, {s5-s16}\n\t"          \
  "vldmia %[ov]!, {s17-s22}\n\t"        \
  "vstr s17, [%[u7], #-896]\n\t"        \
  "vstr s18, [%[u7], #-768]\n\t"        \
  "vstr s19, [%[u7], #-640]\n\t"        \
  "vstr s20, [%[u7], #-512]\n\t"        \
  "vstr s21, [%[u7], #-384]\n\t"        \
  "vstr s22, [%[u7], #-256]\n\t"        \
  "ldrh %[t0], [%[from], #0]\n\t"       \
  "add %[t0], %[xr], %[t0], lsl #2\n\t" \
  "vldr s17, [%[t0]]\n\t"               \
  "ldrh %[t1], [%[from], #2]\n\t"       \
  "add %[t1], %[xr], %[t1], lsl #2\n\t" \
  "vldr s18, [%[t1]]\n\t"               \
  "ldrh %[t0], [%[from], #4]\n\t"       \
  "add %[t0], %[xr], %[t0], lsl #2\n\t" \
  "vldr s19, [%[t0]]\n\t"               \
  "ldrh %[t1], [%[from], #6]\n\t"       \
  "add %[t1], %[xr], %[t1], lsl #2\n\t" \
  "vldr s20, [%[t1]]\n\t"               \
  "ldrh %[t0], [%[from], #8]\n\t"       \
  "add %[t0], %[xr], %[t0], lsl #2\n\t" \
  "vldr s21, [%[t0]]\n\t"               \
  "ldrh %[t1], [%[from], #10]\n\t"      \
  "add %[t1], %[xr], %[t1], lsl #2\n\t" \
  "vldr s22, [%[t1]]\n\t"               \
  "vadd.f32 s22, s22, s21\n\t"          \
  "vadd.f32 s21, s21, s20\n\t"          \
  "vadd.f32 s20, s20, s19\n\t"          \
  "vadd.f32 s19, s19, s18\n\t"          \
  "vadd.f32 s18, s18, s17\n\t"          \
  "vsub.f32 s23, s17, s21\n\t"          \
  "vmla.f32 s17, s21, s0\n\t"           \
  "vmul.f32 s19, s19, s1\n\t"           \
  "vadd.f32 s21, s17, s19\n\t"          \
  "vsub.f32 s17, s17, s19\n\t"          \
  "vadd.f32 s19, s20, s18\n\t"          \
  "vadd.f32 s20, s22, s20\n\t"          \
  "vsub.f32 s22, s18, s20\n\t"          \
  "vmla.f32 s18, s20, s0\n\t"           \
  "vmul.f32 s19, s19, s1\n\t"           \
  "vadd.f32 s20, s18, s19\n\t"          \
  "vmul.f32 s20, s20, s2\n\t"           \
  "vmul.f32 s22, s22, s3\n\t"           \
  "vsub.f32 s18, s18, s19\n\t"          \
  "vmul.f32 s18, s18, s4\n\t"           \
  "vadd.f32 s19, s21, s20\n\t"          \
  "vadd.f32 s24, s23, s22\n\t"          \
  "vadd.f32 s25, s17, s18\n\t"          \
  "vsub.f32 s17, s17, s18\n\t"          \
  "vsub.f32 s18, s23, s22\n\t"          \
  "vsub.f32 s20, s21, s20\n\t"          \
  "vldmia %[ov]!, {s26-s31}\n\t"        \
  "vmla.f32 s26, s17, s5\n\t"           \
  "vstr s26, [%[u7], #-128]\n\t"        \
  "vmla.f32 s27, s18, s6\n\t"           \
  "vstr s27, [%[u7], #0]\n\t"           \
  "vmla.f32 s28, s20, s7\n\t"           \
  "vstr s28, [%[u7], #128]\n\t"         \
  "vmla.f32 s29, s20, s8\n\t"           \
  "vstr s29, [%[u7], #256]\n\t"         \
  "vmla.f32 s30, s18, s9\n\t"           \
  "vstr s30, [%[u7], #384]\n\t"         \
  "vmla.f32 s31, s17, s10\n\t"          \
  "vstr s31, [%[u7], #512]\n\t"         \
  "vmul.f32 s17, s25, s11\n\t"          \
  "vmul.f32 s18, s24, s12\n\t"          \
  "vmul.f32 s20, s19, s13\n\t"          \
  "vmul.f32 s19, s19, s14\n\t"          \
  "vmul.f32 s21, s24, s15\n\t"          \
  "vmul.f32 s22, s25, s16\n\t"          \
  "ldrh %[t0], [%[from], #12]\n\t"      \
  "add %[t0], %[xr], %[t0], lsl #2\n\t" \
  "vldr s23, [%[t0]]\n\t"               \
  "ldrh %[t1], [%[from], #14]\n\t"      \
  "add %[t1], %[xr], %[t1], lsl #2\n\t" \
  "vldr s24, [%[t1]]\n\t"               \
  "ldrh %[t0], [%[from], #16]\n\t"      \
  "add %[t0], %[xr], %[t0], lsl #2\n\t" \
  "vldr s25, [%[t0]]\n\t"               \
  "ldrh %[t1], [%[from], #18]\n\t"      \
  "add %[t1], %[xr], %[t1], lsl #2\n\t" \
  "vldr s26, [%[t1]]\n\t"               \
  "ldrh %[t0], [%[from], #20]\n\t"      \
  "add %[t0], %[xr], %[t0], lsl #2\n\t" \
  "vldr s27, [%[t0]]\n\t"               \
  "ldrh %[t1], [%[from], #22]\n\t"      \
  "add %[t1], %[xr], %[t1], lsl #2\n\t" \
  "vldr s28, [%[t1]]\n\t"               \
  "vadd.f32 s28, s28, s27\n\t"          \
  "vadd.f32 s27, s27, s26\n\t"          \
  "vadd.f32 s26, s26, s25\n\t"          \
  "vadd.f32 s25, s25, s24\n\t"          \
  "vadd.f32 s24, s24, s23\n\t"          \
  "vsub.f32 s29, s23, s27\n\t"          \
  "vmla.f32 s23, s27, s0\n\t"           \
  "vmul.f32 s25, s25, s1\n\t"           \
  "vadd.f32 s27, s23, s25\n\t"          \
  "vsub.f32 s23, s23, s25\n\t"          \
  "vadd.f32 s25, s26, s24\n\t"          \
  "vadd.f32 s26, s28, s26\n\t"          \
  "vsub.f32 s28, s24, s26\n\t"          \
  "vmla.f32 s24, s26, s0\n\t"           \
  "vmul.f32 s25, s25, s1\n\t"           \
  "vadd.f32 s26, s24, s25\n\t"          \
  "vmul.f32 s26, s26, s2\n\t"           \
  "vmul.f32 s28, s28, s3\n\t"           \
  "vsub.f32 s24, s24, s25\n\t"          \
  "vmul.f32 s24, s24, s4\n\t"           \
  "vadd.f32 s25, s27, s26\n\t"          \
  "vadd.f32 s30, s29, s28\n\t"          \
  "vadd.f32 s31, s23, s24\n\t"          \
  "vsub.f32 s23, s23, s24\n\t"          \
  "vsub.f32 s24, s29, s28\n\t"          \
  "vsub.f32 s26, s27, s26\n\t"          \
  "vmla.f32 s17, s23, s5\n\t"           \
  "vmla.f32 s18, s24, s6\n\t"           \
  "vmla.f32 s20, s26, s7\n\t"           \
  "vmla.f32 s19, s26, s8\n\t"           \
  "vmla.f32 s21, s24, s9\n\t"           \
  "vmla.f32 s22, s23, s10\n\t"          \
  "vmul.f32 s23, s31, s11\n\t"          \
  "vmul.f32 s24, s30, s12\n\t"          \
  "vmul.f32 s26, s25, s13\n\t"          \
  "vmul.f32 s25, s25, s14\n\t"          \
  "vmul.f32 s27, s30, s15\n\t"          \
  "vmul.f32 s28, s31, s16\n\t"          \
  "vldmia %[ov]!, {s29-s31}\n\t"        \
  "vadd.f32 s17, s17, s29\n\t"          \
  "vstr s17, [%[u7], #640]\n\t"         \
  "vadd.f32 s17, s18, s30\n\t"          \
  "vstr s17, [%[u7], #768]\n\t"         \
  "vadd.f32 s17, s20, s31\n\t"          \
  "vstr s17, [%[u7], #896]\n\t"         \
  "vldmia %[ov]!, {s29-s31}\n\t"        \
  "vadd.f32 s17, s19, s29\n\t"          \
  "vstr s17, [%[u16], #-128]\n\t"       \
  "vadd.f32 s17, s21, s30\n\t"          \
  "vstr s17, [%[u16], #0]\n\t"          \
  "vadd.f32 s17, s22, s31\n\t"          \
  "vstr s17, [%[u16], #128]\n\t"        \
  "ldrh %[t0], [%[from], #24]\n\t"      \
  "add %[t0], %[xr], %[t0], lsl #2\n\t" \
  "vldr s17, [%[t0]]\n\t"               \
  "ldrh %[t1], [%[from], #26]\n\t"      \
  "add %[t1], %[xr], %[t1], lsl #2\n\t" \
  "vldr s18, [%[t1]]\n\t"               \
  "ldrh %[t0], [%[from], #28]\n\t"      \
  "add %[t0], %[xr], %[t0], lsl #2\n\t" \
  "vldr s19, [%[t0]]\n\t"               \
  "ldrh %[t1], [%[from], #30]\n\t"      \
  "add %[t1], %[xr], %[t1], lsl #2\n\t" \
  "vldr s20, [%[t1]]\n\t"               \
  "ldrh %[t0], [%[from], #32]\n\t"      \
  "add %[t0], %[xr], %[t0], lsl #2\n\t" \
  "vldr s21, [%[t0]]\n\t"               \
  "ldrh %[t1], [%[from], #34]\n\t"      \
  "add %[t1], %[xr], %[t1], lsl #2\n\t" \
  "vldr s22, [%[t1]]\n\t"               \
  "vadd.f32 s22, s22, s21\n\t"          \
  "vadd.f32 s21, s21, s20\n\t"          \
  "vadd.f32 s20, s20, s19\n\t"          \
  "vadd.f32 s19, s19, s18\n\t"          \
  "vadd.f32 s18, s18, s17\n\t"          \
  "vsub.f32 s29, s17, s21\n\t"          \
  "vmla.f32 s17, s21, s0\n\t"           \
  "vmul.f32 s19, s19, s1\n\t"           \
  "vadd.f32 s21, s17, s19\n\t"          \
  "vsub.f32 s17, s17, s19\n\t"          \
  "vadd.f32 s19, s20, s18\n\t"          \
  "vadd.f32 s20, s22, s20\n\t"          \
  "vsub.f32 s22, s18, s20\n\t"          \
  "vmla.f32 s18, s20, s0\n\t"           \
  "vmul.f32 s0, s19, s1\n\t"            \
  "vadd.f32 s1, s18, s0\n\t"            \
  "vmul.f32 s1, s1, s2\n\t"             \
  "vmul.f32 s2, s22, s3\n\t"            \
  "vsub.f32 s0, s18, s0\n\t"            \
  "vmul.f32 s0, s0, s4\n\t"             \
  "vadd.f32 s3, s21, s1\n\t"            \
  "vadd.f32 s4, s29, s2\n\t"            \
  "vadd.f32 s18, s17, s0\n\t"           \
  "vsub.f32 s0, s17, s0\n\t"            \
  "vsub.f32 s2, s29, s2\n\t"            \
  "vsub.f32 s1, s21, s1\n\t"            \
  "vmla.f32 s23, s0, s5\n\t"            \
  "vmla.f32 s24, s2, s6\n\t"            \
  "vmla.f32 s26, s1, s7\n\t"            \
  "vmla.f32 s25, s1, s8\n\t"            \
  "vmla.f32 s27, s2, s9\n\t"            \
  "vmla.f32 s28, s0, s10\n\t"           \
  "vmul.f32 s0, s18, s11\n\t"           \
  "vmul.f32 s1, s4, s12\n\t"            \
  "vmul.f32 s2, s3, s13\n\t"            \
  "vmul.f32 s3, s3, s14\n\t"            \
  "vmul.f32 s4, s4, s15\n\t"            \
  "vmul.f32 s5, s18, s16\n\t"           \
  "vstmia %[ovs]!, {s23-s24}\n\t"       \
  "vstmia %[ovs]!, {s26}\n\t"           \
  "vstmia %[ovs]!, {s25}\n\t"           \
  "vstmia %[ovs]!, {s27-s28}\n\t"       \
  "vstmia %[ovs]!, {s0-s5}\n\t"
