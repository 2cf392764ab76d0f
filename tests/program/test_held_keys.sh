#!/usr/bin/env bash
# A held arrow key: presses at 25 and 50 a second, faster than the photos
# are read, each counts, and where they stop the viewer shows what one step
# after the other would have shown, and nothing more comes after.
#   table   held runs of Right and Left of various lengths, mixed with
#           clicks of ">>" and "<<" and Enter, against both ends of a folder
#           of 6000 x 4000 photos; then "Ende" in the middle of a held run
#   share   on a share: a held run over a damaged picture whose read is
#           slow skips it, box and all; a run that stops on it, and one over
#           a damaged picture read before the next press, bring its
#           "Warnung" as one step does; a run over a picture whose read
#           never answers goes past it, one that stops on it waits as one
#           step does, and "Ende" during a run on from it ends the program
#           at once
source "$(dirname "$0")/lib.sh"

mode=$1
ENDE_MS=500    # "Ende" to the program's end
QUIET=0.5      # no title change this long after the caption expected

# hold WID KEY COUNT PER-SECOND: the key pressed COUNT times at that rate,
# as a keyboard repeats a held key.
hold()
{
    local keys=() i
    for ((i = 0; i < $3; i++)); do keys+=("$2"); done
    press "$1" --delay $((1000 / $4)) "${keys[@]}"
}

# tap WID X: a click in the row of buttons. xdotool's move with --sync
# waits long for a pointer already where it is sent, so a click on the
# spot of the one before goes a pixel aside.
tapped=""
tap()
{
    local x=$2
    [ "$x" != "$tapped" ] || x=$((x + 1))
    tapped=$x
    click "$1" "$x" 12
}

# settled WID CAPTION: the caption comes and stays.
settled()
{
    wait_title "$1" "$2"
    sleep "$QUIET"
    title_is "$1" "$2" || fail "the title went on to '$TITLE' after '$2'"
}

# ende_while_held KEY PRESSES SECONDS WHAT: "Ende" SECONDS into KEY held
# for PRESSES at 25 a second ends the program at once; the presses after
# it find no window.
ende_while_held()
{
    hold "$viewer" "$1" "$2" 25 >/dev/null 2>&1 &
    local holding=$!
    _started+=("$holding")
    sleep "$3"
    close_viewer "$viewer"
    expect_ended_within "$ENDE_MS" '"Ende"'
    note "\"Ende\" $4: ended after $ENDED_AFTER ms, status 0"
    wait "$holding" 2>/dev/null
}

make_work

case $mode in
table)
    count=12
    pics=()
    for ((i = 0; i < count; i++)); do
        pics+=("$(printf '%s/foto%02d.jpg' "$TREE" "$i")")
        make_picture "${pics[$i]}" 6000 4000
    done
    start_xvfb 1024x768
    start_program
    wait_viewer
    at=0
    expect_viewer "$viewer" "${pics[0]}" 1020 680

    # Each row goes on from where the one before ended: R12@50 is Right
    # held for 12 presses at 50 a second, n and p clicks of ">>" and "<<",
    # E Enter on ">>". Today's steps one at a time end where the presses,
    # each taken in turn and none past either end, end.
    rows=(
        "R5@25" "R12@50" "n n" "L3@25 p p" "L20@50" "p L1@25"
        "R4@25 n L2@50 p R1@25" "R30@25 E" "L11@50 n" "E R2@50 p L1@25 n"
    )
    for row in "${rows[@]}"; do
        for step in $row; do
            case $step in
            n) tap "$viewer" $((1020 - 38)); at=$((at < count - 1 ? at + 1 : at)) ;;
            p) tap "$viewer" 37; at=$((at > 0 ? at - 1 : at)) ;;
            E) press "$viewer" Return; at=$((at < count - 1 ? at + 1 : at)) ;;
            [RL]*)
                key=Right
                [ "${step:0:1}" = L ] && key=Left
                n=${step%@*} n=${n:1} rate=${step#*@}
                hold "$viewer" "$key" "$n" "$rate"
                for ((i = 0; i < n; i++)); do
                    if [ "$key" = Right ]; then
                        at=$((at < count - 1 ? at + 1 : at))
                    else
                        at=$((at > 0 ? at - 1 : at))
                    fi
                done
                ;;
            esac
        done
        settled "$viewer" "${pics[$at]} - dargestellt: 1020*680"
        expect_viewer "$viewer" "${pics[$at]}" 1020 680
        note "$row: ends on foto$(printf %02d "$at")"
    done

    ende_while_held Left 25 0.4 "during a held run"
    ;;

share)
    share_supported || exit 77
    src=$WORK/src share=$WORK/share
    mkdir -p "$src"
    for i in 0 1 2 4 6 8 9; do make_picture "$src/p0$i.jpg" 300 200; done
    printf 'Dies ist kein JPEG.\n' >"$src/p03.jpg"   # damaged, and slow to read
    printf 'Dies ist kein JPEG.\n' >"$src/p05.jpg"   # damaged
    make_picture "$src/p07.jpg" 300 200             # its reads never answer
    cp "${LUMAROLL_EXE:?LUMAROLL_EXE names the built lumaroll}" "$src/lumaroll" || fail "copy lumaroll"
    start_share "$src" "$share" --slow-read 400000:p03.jpg --stall p07.jpg
    start_xvfb 1024x768
    run_program "$share/lumaroll"
    wait_viewer
    caption() { echo "$share/p0$1.jpg - dargestellt: 600*400"; }
    expect_viewer "$viewer" "$share/p00.jpg" 600 400

    no_box() { find_window '^Warnung$'; [ -z "$WID" ] || fail "a \"Warnung\" box came $1"; }
    # box_then_ok N: the box for p0N comes; Enter dismisses it, and the
    # caption is that of one step to it (the size of the picture on
    # display).
    box_then_ok()
    {
        wait_window '^Warnung$'
        local box=$WID
        press "$box" Return
        wait_gone "$box"
        settled "$viewer" "$(caption "$1")"
    }

    # Past p03, which is still being read when the next press comes.
    hold "$viewer" Right 4 25
    settled "$viewer" "$(caption 4)"
    no_box "for p03, which the keys passed"
    note "a held run past a damaged picture read slowly: p04, no box"

    # Stopping on it: its box, as for one step.
    press "$viewer" Left
    box_then_ok 3
    note "stopping on the damaged picture: its box, caption as for one step"

    # Over p05, read before the next press: its box stops the run, the
    # presses after it go to the box, as when stepping one at a time.
    hold "$viewer" Right 4 25
    box_then_ok 5
    note "a held run over a damaged picture read in time: its box"

    # Past p07, whose read never answers, and back past it.
    hold "$viewer" Right 3 25
    settled "$viewer" "$(caption 8)"
    hold "$viewer" Left 2 50
    settled "$viewer" "$(caption 6)"
    note "held runs past a picture that never comes: p08, then p06"

    # Stopping on it: the step waits, as one step does. Then a held run on
    # from it, with its read still waiting, and "Ende" in the middle of
    # the run ends the program at once.
    hold "$viewer" Right 1 25
    sleep "$QUIET"
    title_is "$viewer" "$(caption 6)" || fail "the title changed to \"$TITLE\" while the step to p07 waited"
    note "stopping on it: the step waits"
    ende_while_held Right 10 0.2 "during a held run on from it"
    ;;

*) fail "unknown mode '$mode' (table or share)" ;;
esac
