// tools/docweave/man_page.cpp -- IPF sections to roff.
#include "tools/docweave/man_page.h"

#include <string.h>

namespace {

// Turns chosen sections of an IPF text into one roff page. makeManPage splits the text into lines
// and indexes the headings, then finds where each requested section ends by comparing heading
// levels. convertLines walks that range of lines, and inlineText and appendText turn their words
// into roff. The state carried from line to line lives in convertLines alone and starts afresh for
// each section.
struct Heading {
  // parseHeading leaves this unset; makeManPage fills it in for its index.
  size_t line;  // index of the heading's line
  int level;
  std::string id;
  std::string title;
};

// A newline ends a line rather than separating two: "a\n" gives one line, "a\n\nb" three, the
// middle one empty.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// ":h2 id=name.Title" -> level 2, id "name", title "Title".
bool parseHeading(const std::string& line, Heading* heading) {
  if (line.size() < 4 || line[0] != ':' || line[1] != 'h' || line[2] < '1' || line[2] > '6')
    return false;
  heading->level = line[2] - '0';
  size_t idAt = line.find("id=");
  // The first period ends the tag, so later ones stay in the title.
  size_t dot = line.find('.', 3);
  if (dot == std::string::npos) return false;
  // An "id=" after the period belongs to the title and is ignored. In ":h2 id=name.T" idAt is 4
  // and dot is 11, which leaves the 4 characters of "name".
  heading->id =
      idAt != std::string::npos && idAt < dot ? line.substr(idAt + 3, dot - idAt - 3) : "";
  heading->title = line.substr(dot + 1);
  return true;
}

// Text for roff: backslashes and minus signs escaped.
void appendText(std::string* out, const std::string& text) {
  for (char c : text) {
    if (c == '\\')
      *out += "\\e";
    else if (c == '-')
      *out += "\\-";
    else
      out->push_back(c);
  }
}

const struct {
  const char* tag;
  // Appended without appendText, so the backslash of a font change survives.
  const char* roff;
} INLINE_TAGS[] = {
    {":hp1.", "\\fI"},  {":hp2.", "\\fB"},  {":hp3.", "\\fB"},  {":hp4.", "\\fB"},
    {":hp5.", "\\fI"},  {":hp6.", "\\fI"},  {":hp7.", "\\fB"},  {":hp8.", "\\fI"},
    {":hp9.", "\\fI"},  {":ehp1.", "\\fR"}, {":ehp2.", "\\fR"}, {":ehp3.", "\\fR"},
    {":ehp4.", "\\fR"}, {":ehp5.", "\\fR"}, {":ehp6.", "\\fR"}, {":ehp7.", "\\fR"},
    {":ehp8.", "\\fR"}, {":ehp9.", "\\fR"}, {":elink.", ""},    {"&colon.", ":"},
    {"&amp.", "&"},     {"&period.", "."},  {"&lt.", "<"},      {"&gt.", ">"},
};

// One line of running text with its inline tags turned into roff.
std::string inlineText(const std::string& line) {
  std::string out;
  std::string plain;
  for (size_t pos = 0; pos < line.size();) {
    bool matched = false;
    for (const auto& tag : INLINE_TAGS) {
      size_t len = strlen(tag.tag);
      if (line.compare(pos, len, tag.tag) == 0) {
        // Plain text gathered so far goes out first, which keeps the order and escapes only that
        // text.
        appendText(&out, plain);
        plain.clear();
        out += tag.roff;
        pos += len;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (line.compare(pos, 6, ":link ") == 0) {
      // ":link reftype=hd refid=x." -- the text up to :elink. stays.
      size_t close = line.find('.', line.find("refid=", pos));
      // Without a "refid=" the inner find gives npos, the outer one then finds nothing, and the
      // tag is copied as text.
      if (close != std::string::npos) {
        appendText(&out, plain);
        plain.clear();
        pos = close + 1;
        continue;
      }
    }
    plain.push_back(line[pos++]);
  }
  appendText(&out, plain);
  return out;
}

// A text line of the page: one that would start with a roff control character is guarded.
void addLine(std::string* page, const std::string& roffText) {
  if (roffText.empty()) return;
  // The check sees converted text, so a line beginning with "&period." is guarded too.
  if (roffText[0] == '.' || roffText[0] == '\'') *page += "\\&";
  *page += roffText;
  *page += '\n';
}

bool startsWith(const std::string& line, const char* prefix) {
  return line.compare(0, strlen(prefix), prefix) == 0;
}

// The body lines [from, to) of the document as roff.
void convertLines(const std::vector<std::string>& lines, size_t from, size_t to,
                  std::string* page) {
  bool example = false;
  // Set by :row. and cleared by its first :c., so later cells of the row add text without another
  // .TP.
  bool firstCell = false;
  for (size_t idx = from; idx < to; ++idx) {
    const std::string& line = lines[idx];
    // Tested before all other tags, so a heading or list tag inside an example starts nothing.
    if (example) {
      if (startsWith(line, ":exmp.") || startsWith(line, ":elines.")) {
        *page += ".fi\n.RE\n";
        example = false;
      } else {
        std::string text;
        appendText(&text, line);
        // addLine drops empty text; the space keeps blank lines of the example.
        if (text.empty()) text = " ";
        addLine(page, text);
      }
      continue;
    }
    Heading heading;
    if (startsWith(line, ".*")) continue;
    if (parseHeading(line, &heading)) {
      std::string title;
      appendText(&title, heading.title);
      *page += (heading.level <= 1 ? ".SH \"" : ".SS \"") + title + "\"\n";
      continue;
    }
    std::string rest = line;
    if (startsWith(line, ":xmp.") || startsWith(line, ":lines")) {
      *page += ".PP\n.RS\n.nf\n";
      example = true;
      continue;
    }
    if (startsWith(line, ":p.")) {
      *page += ".PP\n";
      rest = line.substr(3);
    } else if (startsWith(line, ":note.")) {
      *page += ".PP\n\\fBNote:\\fR\n";
      rest = line.substr(6);
    } else if (startsWith(line, ":li.")) {
      *page += ".IP \\(bu 2\n";
      rest = line.substr(4);
    } else if (startsWith(line, ":row.")) {
      firstCell = true;
      continue;
    } else if (startsWith(line, ":c.")) {
      if (firstCell) *page += ".TP\n";
      firstCell = false;
      rest = line.substr(3);
    } else if (startsWith(line, ":table") || startsWith(line, ":ul.") || startsWith(line, ":ol.") ||
               startsWith(line, ":lm ")) {
      continue;
    } else if (startsWith(line, ":etable.") || startsWith(line, ":eul.") ||
               startsWith(line, ":eol.")) {
      *page += ".PP\n";
      // That .PP ends the indent left by the last .IP or .TP.
      continue;
    }
    addLine(page, inlineText(rest));
  }
  // Closes an example still open at the section's end, so that no-fill mode does not run into the
  // next section.
  if (example) *page += ".fi\n.RE\n";
}

}  // namespace

std::string makeManPage(const std::string& ipf, const ManPageJob& job, std::string* error) {
  std::vector<std::string> lines = splitLines(ipf);
  std::vector<Heading> headings;
  for (size_t idx = 0; idx < lines.size(); ++idx) {
    Heading heading;
    if (parseHeading(lines[idx], &heading)) {
      heading.line = idx;
      headings.push_back(heading);
    }
  }
  std::string name, summary;
  appendText(&name, job.name);
  appendText(&summary, job.summary);
  std::string page = ".TH \"" + name + "\" \"" + job.section + "\" \"\" \"" + job.source +
                     "\" \"Norv Manual\"\n.SH NAME\n" + name + " \\- " + summary + "\n";
  for (const std::string& id : job.ids) {
    // When several headings share an id, the first is taken.
    size_t at = 0;
    while (at < headings.size() && headings[at].id != id) ++at;
    if (at == headings.size()) {
      *error = "no heading with id=" + id;
      return "";
    }
    // With levels 1, 2, 3, 2, asking for the first level 2 takes the level 3 along and stops at
    // the second 2.
    size_t end = at + 1;
    while (end < headings.size() && headings[end].level > headings[at].level) ++end;
    size_t to = end < headings.size() ? headings[end].line : lines.size();
    // The first section is the page's description; the others keep their titles.
    std::string title;
    // Compares addresses, not text, so an id listed twice is the description only the first time.
    appendText(&title, &id == &job.ids.front() ? std::string("DESCRIPTION") : headings[at].title);
    page += ".SH \"" + title + "\"\n";
    convertLines(lines, headings[at].line + 1, to, &page);
  }
  return page;
}
