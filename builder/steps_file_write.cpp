/* steps_file_write.cpp -- the steps file: a plan written as the [[file]]
   and [[remove]] tables of a release file (builder/steps_file_write.h). */
#include "builder/steps_file_write.h"

#include <stdint.h>
#include <string.h>

#include <string>

#include "builder/cp1250.h"
#include "builder/pack_report.h"
#include "messages/utf8.h"

/* name (code page 1250) as a TOML basic string in UTF-8. */
static std::string toml_string(const std::string &name)
{
    std::string utf8, out = "\"";
    // Conversion comes before escaping: bytes of a multi-byte UTF-8 character are all 0x80 or
    // above, so the loop below passes them through and only ASCII characters are ever escaped.
    utf8_from_cp1250(name, &utf8);
    for (unsigned char c : utf8) {
        // A backslash would begin an escape in a TOML basic string and a quote would end it, so a
        // name such as data\a.txt is written as "data\\a.txt".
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

/* path as a TOML comment may hold it: UTF-8 without control characters,
   each of those and each byte that starts no well-formed UTF-8 form
   (messages/utf8.h) as \xNN. */
static std::string comment_text(const char *path)
{
    std::string out;
    const unsigned char *p = (const unsigned char *)path;
    size_t length = strlen(path);
    for (size_t i = 0; i < length;) {
        uint32_t point;
        size_t n = utf8_decode(p + i, length - i, &point);
        // A length of 0 means that no well-formed character starts here. Such a byte is escaped
        // alone and i moves by one, so the loop always advances and picks up again at the next
        // byte. A newline becomes \x0A and cannot end the comment.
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
        // The numbers start at 1 so that they agree with the "old" values written below.
        for (uint32_t k = 0; k < plan->old_count; k++)
            fprintf(out, "#   OLDDIR %u %s\n", (unsigned)k + 1, comment_text(old_dirs[k]).c_str());
    }
    fprintf(out, "#   NEWDIR %s\n# in the patcher's run order: difference steps first. %u %s no step.\n",
            comment_text(new_dir).c_str(), (unsigned)plan->unchanged,
            plural(plan->unchanged, "file needs", "files need"));
    for (const PlannedStep &step : plan->steps) {
        fprintf(out, "\n[[file]]\nkind = \"%s\"\nname = %s\nchunk = %u\n", step.is_diff ? "diff" : "extract",
                toml_string(step.name).c_str(), (unsigned)step.chunk);
        // TOML attaches a [[file.source]] table to the last [[file]] before it, so the sources
        // must follow their own step directly.
        for (const PlannedSource &source : step.sources)
            fprintf(out, "\n[[file.source]]\nname = %s\nold = %u\nchunk = %u\n", toml_string(source.name).c_str(),
                    (unsigned)source.old_folder + 1, (unsigned)source.chunk);
    }
    // only_old and removal_folders run in parallel: entry i of the second lists the folders for
    // name i of the first, and when it is empty the table holds the name alone.
    for (size_t i = 0; i < plan->only_old.size(); i++) {
        fprintf(out, "\n[[remove]]\nname = %s\n", toml_string(plan->only_old[i]).c_str());
        for (uint32_t folder : plan->removal_folders[i])
            fprintf(out, "\n[[remove.source]]\nold = %u\n", (unsigned)folder + 1);
    }
}
