// Clean-up passes over the finished output of a format call, run when the
// function library asked for them: RTF control words stripped, punctuation
// tidied, spans in double square brackets deleted. Each works in place on a
// NUL-terminated text and only removes characters.
#pragma once

namespace tolma {

// Deletes RTF control words ("\" + word up to the next "\", blank or end;
// a blank that ends it goes with it), braces, and the backslash of "\{",
// "\}" and "\\" (the character after it stays); a final lone backslash is
// deleted.
void StripRtfControlWords(char* text);

// ".\b0 ." and ".</b>." lose their second period; ". - " before ". - ",
// "\par", "<br>" or CR is deleted; ".." loses one period unless it begins an
// ellipsis of exactly three periods.
void CleanPunctuation(char* text);

// Deletes every span from "[[" through the next "]]"; an unclosed "[[" and
// everything after it stay.
void RemoveDoubleBracketSpans(char* text);

// Runs the requested passes in their fixed order (RTF, punctuation,
// brackets) over the output from its first "&&&&&" on (the whole output when
// it has none), clearing each request flag after its pass.
void RunRequestedCleanupPasses(char* output);

}  // namespace tolma
