/* steps_file_write.cpp -- the steps file: a plan written as the [[file]]
   and [[remove]] tables of a release file (builder/steps_file_write.h). */
#include "builder/steps_file_write.h"

#include <string.h>

#include <string>

#include "builder/cp1250.h"
#include "builder/pack_report.h"

/* name (code page 1250) as a TOML basic string in UTF-8. */
static std::string toml_string(const std::string &name)
{
    std::string utf8, out = "\"";
    utf8_from_cp1250(name, &utf8);
    for (unsigned char c : utf8) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7f) {
            char e[8];
            snprintf(e, sizeof e, "\\u%04X", c);
            out += e;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

/* Length of the UTF-8 sequence that starts text (at most length bytes),
   0 when none does. */
static size_t utf8_sequence(const unsigned char *text, size_t length)
{
    size_t need = text[0] < 0x80 ? 1 : (text[0] & 0xE0) == 0xC0 ? 2 : (text[0] & 0xF0) == 0xE0 ? 3
                : (text[0] & 0xF8) == 0xF0 ? 4 : 0;
    if (need == 0 || need > length || (need == 2 && text[0] < 0xC2) || text[0] > 0xF4)
        return 0;
    /* No overlong form, no surrogate, nothing above U+10FFFF. */
    if ((text[0] == 0xE0 && text[1] < 0xA0) || (text[0] == 0xED && text[1] >= 0xA0) ||
        (text[0] == 0xF0 && text[1] < 0x90) || (text[0] == 0xF4 && text[1] >= 0x90))
        return 0;
    for (size_t i = 1; i < need; i++)
        if ((text[i] & 0xC0) != 0x80)
            return 0;
    return need;
}

/* path as a TOML comment may hold it: UTF-8 without control characters,
   each of those and each byte that starts no UTF-8 sequence as \xNN. */
static std::string comment_text(const char *path)
{
    std::string out;
    const unsigned char *p = (const unsigned char *)path;
    size_t length = strlen(path);
    for (size_t i = 0; i < length;) {
        size_t n = utf8_sequence(p + i, length - i);
        if (n == 0 || p[i] < 0x20 || p[i] == 0x7F) {
            char e[8];
            snprintf(e, sizeof e, "\\x%02X", p[i]);
            out += e;
            i++;
        } else {
            out.append(path + i, n);
            i += n;
        }
    }
    return out;
}

void steps_file_write(const Plan *plan, const char *const *old_dirs, const char *new_dir, FILE *out)
{
    if (plan->old_count == 1) {
        fprintf(out, "# The file steps of one release, made by wyxpack plan from\n#   OLDDIR %s\n",
                comment_text(old_dirs[0]).c_str());
    } else {
        fprintf(out, "# The file steps of one release, made by wyxpack plan from\n");
        for (uint32_t k = 0; k < plan->old_count; k++)
            fprintf(out, "#   OLDDIR %u %s\n", (unsigned)k + 1, comment_text(old_dirs[k]).c_str());
    }
    fprintf(out, "#   NEWDIR %s\n# in the patcher's run order: difference steps first. %u %s no step.\n",
            comment_text(new_dir).c_str(), (unsigned)plan->unchanged,
            plural(plan->unchanged, "file needs", "files need"));
    for (const PlannedStep &step : plan->steps) {
        fprintf(out, "\n[[file]]\nkind = \"%s\"\nname = %s\nchunk = %u\n", step.is_diff ? "diff" : "extract",
                toml_string(step.name).c_str(), (unsigned)step.chunk);
        for (const PlannedSource &source : step.sources)
            fprintf(out, "\n[[file.source]]\nname = %s\nold = %u\nchunk = %u\n", toml_string(source.name).c_str(),
                    (unsigned)source.old_folder + 1, (unsigned)source.chunk);
    }
    for (size_t i = 0; i < plan->only_old.size(); i++) {
        fprintf(out, "\n[[remove]]\nname = %s\n", toml_string(plan->only_old[i]).c_str());
        for (uint32_t folder : plan->removal_folders[i])
            fprintf(out, "\n[[remove.source]]\nold = %u\n", (unsigned)folder + 1);
    }
}
