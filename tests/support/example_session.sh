# The README's session on the example series, for the scripts that compare
# two builds of the programs: the corrsum dialogue (dimensions 1 to 10) on
# standard input, then corrsum-d2 on its results file, in a folder of its
# own. Leaves console.txt, errors.txt, status.txt, henon.M, d2.txt and
# henon.svg there.
#   example_session SOURCE_DIR BIN_DIR DIR
example_session() {
  local source_dir=$1 bin=$2 dir=$3
  mkdir -p "$dir" && cp "$source_dir/examples/henon.dat" "$dir/" || return 1
  (
    cd "$dir" || exit 1
    printf 'henon.dat\n1\n1 10\n' | "$bin/corrsum" >console.txt 2>errors.txt
    echo "corrsum $?" >status.txt
    "$bin/corrsum-d2" henon.M --svg henon.svg >d2.txt 2>>errors.txt
    echo "corrsum-d2 $?" >>status.txt
  )
}
