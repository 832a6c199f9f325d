#!/usr/bin/env bash
# The status texts README.md quotes are the program's own.
#   readme_texts_test.sh SOURCE_DIR
#
# 1. Each text of the table between "<!-- status texts" and "<!-- end of status texts -->"
#    (the first column, a code span) is made of the program's own pieces. `COMn` and words in
#    angle brackets (<reason>, <size>, ...) are what the program fills in. Every other run of
#    the text must be covered, left to right, by pieces that are each
#      - part of one string literal of the product's code (adjust/, form/, platform/, app/,
#        win/, clockd/; C++ comments left out): at least 6 characters, or a whole literal,
#      - a system's own reason: an errno text of this C library, or a Windows text below,
#      - blanks and punctuation (what joins the pieces: ". ", ": ", " (").
# 2. Each text the README's prose quotes ("...", outside code) is the program's own or
#    another program's: a text of the table (COMn and the angle-bracket words standing for
#    anything, but a <reason> as in 1), one string literal's text (also of win/'s installer
#    scripts), a system's reason followed by one literal's text, or one of the texts of
#    other programs listed below.
# Exit 0 when all hold; otherwise each text that does not is printed and the exit is 1.
set -euo pipefail
source_dir=${1:?usage: readme_texts_test.sh SOURCE_DIR}
export LC_ALL=C

# The Windows reasons the README quotes (FormatMessage's English texts).
windows_reasons='Access is denied.'
# What the README quotes of other programs: systemd, sc, chronyd, Windows' own names.
others='active (listening)
RUNNING
Could not open socket
Ports (COM & LPT)
Run as administrator'

exec perl - "$source_dir" "$windows_reasons" "$others" <<'PERL'
use strict;
use warnings;

my ($root, $windows_reasons, $others) = @ARGV;
sub slurp { my ($path) = @_; open(my $f, "<", $path) or die "$path: $!\n"; local $/; return <$f>; }

# The product code's string literals, comments left out.
my @literals;
for my $dir (qw(adjust form platform app win clockd)) {
  opendir(my $d, "$root/$dir") or die "$root/$dir: $!\n";
  for my $name (sort grep { /\.(?:h|cpp|nsi|nsh)$/ } readdir $d) {
    my $text = slurp("$root/$dir/$name");
    $text =~ s{/\*.*?\*/}{ }gs;
    while ($text =~ m{("(?:[^"\\\n]|\\.)*")|(//[^\n]*)|(\x27(?:[^\x27\\\n]|\\.)*\x27)}g) {
      next unless defined $1;
      my $literal = substr($1, 1, -1);
      $literal =~ s/\\n/\n/g;
      $literal =~ s/\\"/"/g;
      $literal =~ s/\\\\/\\/g;
      push @literals, $literal;
    }
  }
}
die "no string literals found under $root\n" unless @literals;
my $corpus = join("\0", @literals);
my %whole = map { my $t = $_; $t =~ s/^\s+|\s+$//g; ($t => 1) } @literals;

# The systems' own reasons: every errno text of this C library, and the Windows ones.
my %reasons;
for my $n (1 .. 200) { local $! = $n; my $t = "$!"; $reasons{$t} = 1 unless $t =~ /^Unknown error/; }
$reasons{$_} = 1 for split /\n/, $windows_reasons;

# Whether `run` is covered by pieces of the code, the systems' reasons and punctuation.
sub covered {
  my ($run) = @_;
  my $n = length $run;
  my @ok = (1, (0) x $n);  # $ok[$i]: the first $i characters are covered
  for my $i (0 .. $n - 1) {
    next unless $ok[$i];
    my $rest = substr($run, $i);
    if ($rest =~ /^([\s[:punct:]]+)/) { $ok[$i + length $1] = 1; }
    for my $reason (keys %reasons) {
      $ok[$i + length $reason] = 1 if substr($rest, 0, length $reason) eq $reason;
    }
    # Literal pieces: every prefix of $rest found in the code is too, so extend while found.
    for (my $len = 1; $len <= length $rest; ++$len) {
      my $piece = substr($rest, 0, $len);
      last if index($corpus, $piece) < 0;
      $ok[$i + $len] = 1 if $len >= 6 || $whole{$piece};
    }
  }
  return $ok[$n];
}

my $placeholder = qr/COMn|<[a-z][a-z ]*>/;
my $readme = slurp("$root/README.md");
my ($table) = $readme =~ /<!-- status texts[^\n]*\n(.*?)<!-- end of status texts -->/s
  or die "README.md: no table of status texts between its markers\n";

my (@texts, @failures);
for my $row (split /\n/, $table) {
  next unless $row =~ /^\|\s*`([^`]+)`\s*\|/;
  my $text = $1;
  push @texts, $text;
  for my $run (split $placeholder, $text) {
    next if $run eq "";
    push @failures, "table: \"$text\": \"$run\" is not the program's" unless covered($run);
  }
}
push @failures, "table: no status texts in it" unless @texts >= 10;

# The table's texts as patterns: each placeholder a group, <reason> one the code must cover.
my @patterns;
for my $text (@texts) {
  my @reasons;
  my $pattern = join("", map {
    if ($_ eq "COMn") { push @reasons, 0; "(COM(?:[0-9]+|n))" }
    elsif (/^$placeholder$/) { push @reasons, $_ eq "<reason>"; "(.+?)" }
    else { quotemeta($_) }
  } grep { $_ ne "" } split /($placeholder)/, $text);
  push @patterns, [qr/^$pattern$/, \@reasons];
}
sub in_table {
  my ($q) = @_;
  for my $p (@patterns) {
    my @values = $q =~ $p->[0] or next;
    my @reasons = @{$p->[1]};
    return 1 unless grep { $reasons[$_] && !covered($values[$_]) } 0 .. $#values;
  }
  return 0;
}
# One literal's text, or a system's reason followed by one literal's text.
sub own_text {
  my ($q) = @_;
  return 1 if index($corpus, $q) >= 0 && $q !~ /\0/;
  for my $reason (keys %reasons) {
    next unless index($q, $reason) == 0;
    my $rest = substr($q, length $reason);
    return 1 if $rest eq "" || index($corpus, $rest) >= 0;
  }
  return 0;
}
my %others = map { ($_ => 1) } split /\n/, $others;

# The prose: outside the table, code blocks and code spans, one paragraph at a time.
(my $prose = $readme) =~ s/<!-- status texts.*?<!-- end of status texts -->//s;
$prose =~ s/^```.*?^```//gms;
my $quoted = 0;
for my $paragraph (split /\n\s*\n/, $prose) {
  next if $paragraph =~ /^ {4}/ && $paragraph !~ /^ {0,3}\S/m;  # an indented code block
  $paragraph =~ s/`[^`]*`//g;
  $paragraph =~ s/\s+/ /g;
  while ($paragraph =~ /"([^"]+)"/g) {
    my $q = $1;
    ++$quoted;
    next if in_table($q) || own_text($q) || $others{$q};
    push @failures, "prose: \"$q\" is neither a text of the table, nor the program's, nor listed"
                    . " as another program's";
  }
}

print "$_\n" for @failures;
printf "%d status texts in the table, %d quoted texts in the prose%s\n", scalar @texts, $quoted,
  @failures ? ": " . scalar(@failures) . " not the program's" : ", all the program's";
exit(@failures ? 1 : 0);
PERL
