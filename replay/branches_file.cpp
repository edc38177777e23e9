/*
 * Parses the text that describes a function's conditional branches into a layout that can be
 * replayed, or gives an error message. Each line is split into words and handed to the reader,
 * which checks it alone and collects sites and around events. Only after the last line are the
 * rules that span lines checked: lengths without gaps, one length check, one byte loop, and bit
 * tests in consecutive places. The first failure ends the parse, so its message is the one that
 * stays.
 */
#include "branches_file.hpp"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>

namespace {

using words = std::vector<std::string_view>;

// The words are views into line and last only as long as its text. Runs of blanks give no empty
// words, which read_line relies on.
words split(std::string_view line)
{
	words w;
	std::size_t i = 0;
	while (i < line.size()) {
		while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
			i++;
		std::size_t start = i;
		while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
			i++;
		if (i > start)
			w.push_back(line.substr(start, i - start));
	}
	return w;
}

// Hex after 0x, else decimal; the whole text.
bool parse_number(std::string_view text, std::uint64_t* value)
{
	int base = 10;
	// The prefix must go because from_chars doesn't accept it. A bare 0x is too short to count as
	// one and fails as a decimal number at the x.
	if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
		base = 16;
		text.remove_prefix(2);
	}
	const char* end = text.data() + text.size();
	auto [stop, ec] = std::from_chars(text.data(), end, *value, base);
	// Requiring stop to be the end refuses 12a, and ec refuses a number beyond 64 bits.
	return !text.empty() && ec == std::errc() && stop == end;
}

// The lengths given for one kind of around line.
struct around_lines {
	// Sorted by length, which fill_around needs to find gaps.
	std::map<std::uint64_t, std::vector<around_event>> events;
	// Lengths given as `- -`: known to have no events, unlike lengths not given.
	std::set<std::uint64_t> empty;
};

// State kept from line to line. The read functions return false once fail has written the message,
// and their callers pass that on.
struct reader {
	branch_layout* layout = nullptr;
	std::string* error = nullptr;
	std::uint64_t line = 0;
	std::set<std::uint64_t> addresses;
	around_lines around[2]; // before, after

	// Returns false so that a check can report and leave in one statement. The attribute counts
	// the implicit this as argument 1, hence 2 and 3.
	[[gnu::format(printf, 2, 3)]] bool fail(const char* format, ...)
	{
		char text[256];
		int n = line == 0 ? 0
				  : std::snprintf(text, sizeof text, "line %llu: ",
						  static_cast<unsigned long long>(line));
		va_list args;
		va_start(args, format);
		std::vsnprintf(text + n, sizeof text - static_cast<std::size_t>(n), format, args);
		va_end(args);
		*error = text;
		return false;
	}

	bool read_line(const words& w);
	bool read_around(const words& w);
	bool read_branch(const words& w);
	bool read_site(const words& w, branch_site* s, std::size_t* next);
	bool read_taken_when(std::string_view word, branch_site* s);
	bool read_order(std::string_view word, branch_site* s);
	bool read_after(std::string_view word, branch_site* s);
};

// A view has no closing null for %s, so this makes a string, cut to 40 characters to leave room
// for the rest of the message.
std::string text_of(std::string_view word)
{
	return std::string(word.substr(0, 40));
}

bool reader::read_line(const words& w)
{
	// The empty test must come first, as w[0] needs a word. A # starts a comment only at the
	// beginning of the first word.
	if (w.empty() || w[0][0] == '#')
		return true;
	if (w[0] == "around")
		return read_around(w);
	if (w[0] == "loop") {
		if (w.size() != 2 || w[1] != "top")
			return fail("expected `loop top`");
		layout->loop_tested_first = true;
		return true;
	}
	return read_branch(w);
}

bool reader::read_around(const words& w)
{
	if (w.size() != 5 || (w[1] != "before" && w[1] != "after"))
		return fail("expected `around before|after LENGTH ADDRESS TAKEN`");
	around_lines& lines = around[w[1] == "after" ? 1 : 0];
	std::uint64_t length = 0;
	if (!parse_number(w[2], &length))
		return fail("length %s is not a number", text_of(w[2]).c_str());
	bool none = w[3] == "-" && w[4] == "-";
	// Refuses the contradiction whichever line comes first: a length with an event can't get `- -`
	// later, nor the other way round.
	if (none ? lines.events.count(length) != 0 : lines.empty.count(length) != 0)
		return fail("length %llu has events and `- -` both",
			    static_cast<unsigned long long>(length));
	if (none) {
		lines.empty.insert(length);
		return true;
	}
	around_event e;
	if (!parse_number(w[3], &e.address))
		return fail("address %s is not a number", text_of(w[3]).c_str());
	if (w[4] != "0" && w[4] != "1")
		return fail("taken must be 1 or 0, not %s", text_of(w[4]).c_str());
	e.taken = w[4] == "1";
	// Several lines for one length add up, and their order in the text is the order the events are
	// replayed in.
	lines.events[length].push_back(e);
	return true;
}

bool reader::read_site(const words& w, branch_site* s, std::size_t* next)
{
	*next = 3;
	// Needs at least two words, which read_branch has checked. Without a third, second is empty
	// and no site that is made of two words matches.
	std::string_view second = w.size() > 2 ? w[2] : std::string_view();
	if (w[1] == "bit" && second.size() == 1 && second[0] >= '0' && second[0] <= '7') {
		s->kind = site_kind::bit;
		s->bit = second[0] - '0';
	} else if (w[1] == "byte" && second == "loop") {
		s->kind = site_kind::byte_loop;
	} else if (w[1] == "length" && second == "check") {
		s->kind = site_kind::length_check;
	} else if (w[1] == "other") {
		return fail("%s is an `other` branch: only the bit tests, the byte loop and the "
			    "length check can be replayed",
			    text_of(w[0]).c_str());
	} else {
		return fail("unknown site %s", text_of(w[1]).c_str());
	}
	return true;
}

// Needs the kind from read_site, since the allowed words depend on it. taken_on becomes the value
// at which the branch is taken: true for a set bit or for going on.
bool reader::read_taken_when(std::string_view word, branch_site* s)
{
	bool bit = s->kind == site_kind::bit;
	if (bit && (word == "set" || word == "clear")) {
		s->taken_on = word == "set";
		return true;
	}
	if (!bit && (word == "continue" || word == "exit")) {
		s->taken_on = word == "continue";
		return true;
	}
	return fail("%s can't be taken when %s: %s", site_name(*s).c_str(), text_of(word).c_str(),
		    bit ? "a bit test is taken when its bit is set or clear"
			: "it is taken to continue or to exit");
}

bool reader::read_order(std::string_view word, branch_site* s)
{
	if (s->kind == site_kind::length_check) {
		if (word != "-")
			return fail("the length check runs once a string: its order must be -");
		return true;
	}
	std::uint64_t order = 0;
	if (word == "-")
		return fail("%s has no place per byte", site_name(*s).c_str());
	// Up to eight bit tests take places 0 to 7, so the byte loop can be at 8 at the latest.
	if (!parse_number(word, &order) || order > 8)
		return fail("order %s is not 0 to 8", text_of(word).c_str());
	s->order = static_cast<int>(order);
	return true;
}

bool reader::read_after(std::string_view word, branch_site* s)
{
	if (word == "-")
		return true;
	if (s->kind != site_kind::bit || (word != "set" && word != "clear"))
		return fail("after must be set, clear or - on a bit test, - elsewhere, not %s",
			    text_of(word).c_str());
	// These values serve as indexes into bit_step::site, where the previous bit's value selects
	// the copy that runs.
	s->after = word == "set" ? 1 : 0;
	return true;
}

bool reader::read_branch(const words& w)
{
	branch_site s;
	if (!parse_number(w[0], &s.address))
		return fail("%s is neither a branch's address nor `around` or `loop`",
			    text_of(w[0]).c_str());
	std::size_t next = 0;
	if (w.size() < 2)
		return fail("%s has no site", text_of(w[0]).c_str());
	if (!read_site(w, &s, &next))
		return false;
	// next is the index of the first word after the site, so two or three words must follow it.
	if (w.size() != next + 2 && w.size() != next + 3)
		return fail("expected ADDRESS SITE TAKEN_WHEN ORDER [AFTER]");
	if (!read_taken_when(w[next], &s) || !read_order(w[next + 1], &s))
		return false;
	if (w.size() == next + 3 && !read_after(w[next + 2], &s))
		return false;
	// Compared as numbers, so 0x10 and 16 are the same branch. Addresses on around lines are not
	// entered here.
	if (!addresses.insert(s.address).second)
		return fail("%s is given twice", text_of(w[0]).c_str());
	layout->sites.push_back(s);
	return true;
}

// Each kind's lengths run without a gap.
bool fill_around(reader& r, const around_lines& lines, const char* kind, around_table* table)
{
	std::map<std::uint64_t, std::vector<around_event>> all = lines.events;
	// Naming the key is enough to create an entry without events, so these lengths fill their
	// place in the run.
	for (std::uint64_t length : lines.empty)
		all[length];
	// No lines of this kind leaves the table empty, which for_length answers with no events for
	// every length.
	if (all.empty())
		return true;
	table->first_length = all.begin()->first;
	for (auto& [length, events] : all) {
		// For lengths 2, 3 and 5 the table holds two entries when 5 comes up, so 2 + 2 = 4 is
		// reported as the gap.
		if (length != table->first_length + table->by_length.size())
			return r.fail("around %s: no line for length %llu, between %llu and %llu",
				      kind,
				      static_cast<unsigned long long>(table->first_length +
								      table->by_length.size()),
				      static_cast<unsigned long long>(table->first_length),
				      static_cast<unsigned long long>(all.rbegin()->first));
		table->by_length.push_back(events);
	}
	return true;
}

// The one length check and byte loop.
bool find_singles(reader& r, branch_layout& l)
{
	int checks = 0, loops = 0;
	// The index is kept because it is also the slot number in the replayed events.
	for (std::uint32_t i = 0; i < l.sites.size(); i++) {
		if (l.sites[i].kind == site_kind::length_check) {
			l.length_check = i;
			checks++;
		} else if (l.sites[i].kind == site_kind::byte_loop) {
			l.byte_loop = i;
			loops++;
		}
	}
	if (checks != 1)
		return r.fail("%s length check: the replay needs exactly one",
			      checks == 0 ? "no" : "more than one");
	if (loops != 1)
		return r.fail("%s byte loop: the replay needs exactly one",
			      loops == 0 ? "no" : "more than one");
	return true;
}

// A bit's copies: one, or two at the same place of which one runs after
// the previous bit set and one after it clear.
bool check_copies(reader& r, const branch_layout& l, int bit,
		  const std::vector<std::uint32_t>& copies, bit_step* step)
{
	const branch_site& first = l.sites[copies[0]];
	step->bit = bit;
	// With a single copy both entries name it, so the replay can look up the previous bit's value
	// without asking how many copies there are.
	step->site[0] = step->site[1] = copies[0];
	if (copies.size() == 1) {
		if (first.after >= 0)
			return r.fail("bit %d has one copy, which can't run only after a set or "
				      "clear bit",
				      bit);
		return true;
	}
	const branch_site& second = l.sites[copies[1]];
	if (copies.size() > 2 || first.order != second.order)
		return r.fail("bit %d has %s: the replay can't tell which runs", bit,
			      copies.size() > 2 ? "more than two copies"
						: "copies at different places per byte");
	if (first.after < 0 || second.after < 0 || first.after == second.after)
		return r.fail("bit %d has two copies: one must say after set, the other after "
			      "clear",
			      bit);
	// The first test of a byte has no previous bit in that byte to choose between copies.
	if (first.order == 0)
		return r.fail("bit %d has two copies but is the first test of a byte", bit);
	// The check above made sure that one after is 0 and the other 1, so both entries are replaced.
	step->site[first.after] = copies[0];
	step->site[second.after] = copies[1];
	return true;
}

// The bits take the places 0 up, one each, and the byte loop the next.
bool order_steps(reader& r, branch_layout& l)
{
	std::vector<std::uint32_t> copies[8];
	for (std::uint32_t i = 0; i < l.sites.size(); i++)
		if (l.sites[i].kind == site_kind::bit)
			copies[l.sites[i].bit].push_back(i);
	std::map<int, bit_step> by_order;
	for (int bit = 0; bit < 8; bit++) {
		// A bit without a branch is no error here, but the places of the others must still close
		// up.
		if (copies[bit].empty())
			continue;
		bit_step step;
		if (!check_copies(r, l, bit, copies[bit], &step))
			return false;
		int order = l.sites[copies[bit][0]].order;
		// emplace leaves the earlier step in place, so by_order still names the other bit for the
		// message.
		if (!by_order.emplace(order, step).second)
			return r.fail("bits %d and %d share place %d per byte", by_order[order].bit,
				      bit, order);
	}
	for (auto& [order, step] : by_order) {
		// The map goes through places in rising order: with 0, 1 and 3 there are two steps when 3
		// comes up, and place 2 is reported missing.
		if (order != static_cast<int>(l.bit_steps.size()))
			return r.fail("no branch has place %zu per byte, before bit %d's %d",
				      l.bit_steps.size(), step.bit, order);
		l.bit_steps.push_back(step);
	}
	// The loop's branch ends each byte, so after five bit tests its place must be 5.
	int loop_order = l.sites[l.byte_loop].order;
	if (loop_order != static_cast<int>(l.bit_steps.size()))
		return r.fail("the byte loop has place %d per byte, not %zu after the bit tests",
			      loop_order, l.bit_steps.size());
	return true;
}

} // namespace

const std::vector<around_event>* around_table::for_length(std::uint64_t length) const
{
	// Static, since the caller gets a pointer to it.
	static const std::vector<around_event> none;
	if (by_length.empty())
		return &none;
	if (length < first_length)
		return nullptr;
	// Lengths past the last one use the last entry: with lengths 1 to 3 given, length 10 has i = 9
	// and gets entry 2. Shorter ones than the first have got null above.
	std::uint64_t i = length - first_length;
	return &by_length[i < by_length.size() ? i : by_length.size() - 1];
}

bool parse_branches(const std::string& text, branch_layout* layout, std::string* error)
{
	*layout = branch_layout();
	reader r;
	r.layout = layout;
	r.error = error;
	std::string_view rest = text;
	while (!rest.empty()) {
		std::size_t end = rest.find('\n');
		// Without a newline end is npos, and substr then takes all that is left, so the last line
		// needs no newline.
		std::string_view line = rest.substr(0, end);
		rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
		// Counts blank and comment lines too, so the number matches the text.
		r.line++;
		if (!r.read_line(split(line)))
			return false;
	}
	// The checks that follow concern the whole text, so fail must leave out the line number.
	r.line = 0;
	// The order matters: order_steps reads the byte loop's index, which find_singles sets. On
	// failure the layout can be left partly filled.
	return fill_around(r, r.around[0], "before", &layout->before) &&
	       fill_around(r, r.around[1], "after", &layout->after) && find_singles(r, *layout) &&
	       order_steps(r, *layout);
}

std::string site_name(const branch_site& site)
{
	switch (site.kind) {
	case site_kind::bit:
		return "bit " + std::to_string(site.bit);
	case site_kind::byte_loop:
		return "byte loop";
	case site_kind::length_check:
		return "length check";
	}
	return "";
}
