#!/usr/bin/perl
# Writes the country database norvand reads (a MaxMind DB file of records
# {country: {iso_code, names: {en}}}) from IP-range CSV files of lines
# "first address,last address,country code", with Debian's MaxMind DB
# writer; the English names come from the iso-codes package's ISO 3166-1
# list. Usage: country-mmdb.pl OUT DESCRIPTION BUILD_EPOCH NAMES_JSON CSV...
use strict;
use warnings;
use JSON::PP;
use MaxMind::DB::Writer::Tree;

my ($out, $description, $epoch, $namesFile, @csv) = @ARGV;
die "usage: $0 OUT DESCRIPTION BUILD_EPOCH NAMES_JSON CSV...\n" unless $out && @csv;

my %names;
{
  open my $in, '<:raw', $namesFile or die "$namesFile: $!\n";
  local $/;
  my $list = decode_json(<$in>);
  $names{$_->{alpha_2}} = $_->{common_name} // $_->{name} for @{ $list->{'3166-1'} };
}

my %types = (country => 'map', names => 'map', iso_code => 'utf8_string', en => 'utf8_string');
my $tree = MaxMind::DB::Writer::Tree->new(
  ip_version => 6, record_size => 24, database_type => 'Country', languages => ['en'],
  description => { en => $description }, alias_ipv6_to_ipv4 => 1, remove_reserved_networks => 0,
  map_key_type_callback => sub { $types{ $_[0] } });
# One record per country, shared by its ranges.
my %records;
my $ranges = 0;
my $aliased = 0;
for my $file (@csv) {
  open my $in, '<:encoding(UTF-8)', $file or die "$file: $!\n";
  while (my $line = <$in>) {
    $line =~ s/\r?\n\z//;
    my ($first, $last, $code) = split /,/, $line;
    next unless defined $code && $code =~ /\A[A-Z]{2}\z/;
    $records{$code} //= { country => { iso_code => $code, names => { en => $names{$code} // $code } } };
    # 6to4 and mapped IPv4 ranges are the IPv4 tree's own (aliased)
    if (eval { $tree->insert_range($first, $last, $records{$code}); 1 }) { ++$ranges } else { ++$aliased }
  }
}
die "no ranges read from @csv\n" unless $ranges;
# The build time is the data's date, not the conversion's.
$tree->_set_build_epoch($epoch);
open my $fh, '>:raw', "$out.part" or die "$out.part: $!\n";
$tree->write_tree($fh);
close $fh or die "$out.part: $!\n";
rename "$out.part", $out or die "$out: $!\n";
printf STDERR "[setup] country database: %d ranges of %d countries (%d IPv6 ranges inside the IPv4 aliases left to the IPv4 ones)\n",
  $ranges, scalar keys %records, $aliased;
