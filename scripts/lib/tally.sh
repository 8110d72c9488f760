# The tally of a test run. Each step of scripts/test and scripts/test-windows
# adds its passed and failed counts to the file named by $ZURT_TALLY, and the
# run ends on one line with the sums: "N passed, M failed".
#   tally_ctest LOG      the counts of ctest's closing summary in LOG
#   tally_checks LOG RC  the last "N passed, M failed" line a check script
#                        printed to LOG; none while RC is not 0: one failure
#   tally_line           prints the sums; returns 1 when anything failed

tally_add() {  # tally_add PASSED FAILED
  echo "$1 $2" >>"$ZURT_TALLY"
}

tally_ctest() {
  local line total failed
  # "97% tests passed, 3 tests failed out of 120"
  line=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$1" | tail -1)
  if [ -n "$line" ]; then
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
    total=$(sed -E 's/.*failed out of ([0-9]+).*/\1/' <<<"$line")
    tally_add $((total - failed)) "$failed"
  elif ! grep -q 'No tests were found' "$1"; then
    tally_add 0 1  # ctest ended without its summary
  fi
}

tally_checks() {
  local line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$1" | tail -1)
  if [ -n "$line" ]; then
    tally_add "${line%% passed*}" "$(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$line")"
    [ "$2" = 0 ] || [ "${line##*, }" != "0 failed" ] || tally_add 0 1
  elif [ "$2" != 0 ]; then
    tally_add 0 1
  fi
}

tally_line() {
  local passed=0 failed=0 p f
  while read -r p f; do
    passed=$((passed + p))
    failed=$((failed + f))
  done <"$ZURT_TALLY"
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}
