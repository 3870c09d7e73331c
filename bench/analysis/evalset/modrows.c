// Renders a tracker module to 44.1 kHz stereo float (raw, to the file given) and prints the time of
// every row it plays: "seconds order pattern row speed tempo notes" (notes: how many start on the
// row), one line a row. The rows' times are the module's own clock, so beats and bar lines follow
// from them exactly; the notes tell whether the rows are counted in fours.
// Build: cc -O2 -o modrows modrows.c -lopenmpt
#include <libopenmpt/libopenmpt.h>
#include <libopenmpt/libopenmpt_stream_callbacks_file.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) { fprintf(stderr, "usage: modrows MODULE OUT.f32\n"); return 2; }
    FILE* in = fopen(argv[1], "rb");
    if (!in) { perror(argv[1]); return 1; }
    openmpt_module* mod = openmpt_module_create2(openmpt_stream_get_file_callbacks(), in, NULL, NULL,
                                                 NULL, NULL, NULL, NULL, NULL);
    if (!mod) { fprintf(stderr, "cannot load %s\n", argv[1]); return 1; }
    openmpt_module_set_repeat_count(mod, 0);
    FILE* out = fopen(argv[2], "wb");
    if (!out) { perror(argv[2]); return 1; }
    enum { kRate = 44100, kChunk = 32 };   // 0.7 ms a chunk: row times to within that
    float buf[kChunk * 2];
    long long frames = 0;
    int lastOrder = -1, lastRow = -1;
    for (;;) {
        int order = openmpt_module_get_current_order(mod), row = openmpt_module_get_current_row(mod);
        size_t n = openmpt_module_read_interleaved_float_stereo(mod, kRate, kChunk, buf);
        if (n == 0) break;
        // The row counters move as the chunk that starts the row is read.
        int o2 = openmpt_module_get_current_order(mod), r2 = openmpt_module_get_current_row(mod);
        (void)order; (void)row;
        if (o2 != lastOrder || r2 != lastRow) {
            int pattern = openmpt_module_get_current_pattern(mod), notes = 0;
            for (int ch = 0; ch < openmpt_module_get_num_channels(mod); ++ch) {
                int note = openmpt_module_get_pattern_row_channel_command(mod, pattern, r2, ch,
                                                                          OPENMPT_MODULE_COMMAND_NOTE);
                notes += note >= 1 && note <= 120;   // above 120: note off, cut, fade
            }
            printf("%.6f %d %d %d %d %.3f %d\n", (double)frames / kRate, o2, pattern, r2,
                   openmpt_module_get_current_speed(mod), (double)openmpt_module_get_current_tempo(mod), notes);
            lastOrder = o2; lastRow = r2;
        }
        fwrite(buf, sizeof(float), n * 2, out);
        frames += n;
        if (frames > (long long)kRate * 600) break;
    }
    fclose(out);
    openmpt_module_destroy(mod);
    return 0;
}
