#!/usr/bin/env bash
# The program started from a real network share, as a user mounts one:
# sshfs against OpenSSH's server, or rclone's SMB backend against Samba, in
# a network namespace of the test's own with a round trip of 5 ms
# (netshare.sh). CLIENT is sshfs or smb; CASE is
#   walk:   the scan finds exactly the pictures find finds on the same
#           mount, in the program's order (breadth first, each folder in
#           name order), hidden folders left out;
#   camera: the same on a camera's card, whose folders hold many pictures
#           each (make_camera_card), tested side by side;
#   frozen: the server stopped (SIGSTOP) while the walk is deep in a large
#           tree, then "abbrechen": the viewer with its "Ende" within 0.5 s
#           of the click, and every window gone within 0.5 s of "Ende"; the
#           process ends once the server goes on;
#   step:   the server stopped while the viewer shows a picture and the
#           next one has been read ahead: ">>" shows it within 0.5 s, and
#           "Ende" takes every window away within 0.5 s;
#   killed: the server killed while the walk is deep in a large tree.
#           sshfs fails every request from then on: the box telling that not
#           everything could be read, then the pictures found, each with
#           its warning that it cannot be opened, and "Ende" ends the
#           program. rclone fails the requests it was waiting for (their
#           box comes at "abbrechen"; its OK then counts as the click) and
#           keeps the rest unanswered: as for frozen, and the process ends
#           once the client is ended.
#   reconnect (sshfs only, mounted with -o reconnect, so that the mount
#           stays when the server goes): the server killed while the walk
#           is in a tree of 4,000 pictures in 400 folders; the client
#           tries to reconnect for every request and fails it. "abbrechen",
#           then each window (the closing report, the first picture's
#           warning, the viewer) within 0.5 s of the one before, or of the
#           OK that dismissed it, and "Ende" ends the program with status 0.
# Skipped (status 77) where root, FUSE, a network namespace, the netfilter
# queue or a package is missing.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/netshare.sh"

case ${1:-}/${2:-} in
sshfs/walk | sshfs/frozen | sshfs/step | sshfs/killed | sshfs/camera | sshfs/reconnect | smb/walk | smb/frozen | smb/step | smb/killed) ;;
*) fail "usage: $0 sshfs|smb walk|frozen|step|killed|camera, or sshfs reconnect" ;;
esac
CLIENT=$1 CASE=$2
RTT_US=5000
VIEWER_MS=500   # "abbrechen" to the viewer on the screen
STEP_MS=500     # ">>" to the picture read ahead
GONE_MS=500     # "Ende" to every window gone
NEXT_MS=500     # after "abbrechen", each window to the next

netshare_supported "$CLIENT"
make_work
src=$WORK/src mnt=$WORK/mnt
mkdir -p "$src"
cp "${LUMAROLL_EXE:?LUMAROLL_EXE names the built lumaroll}" "$src/lumaroll" || fail "copy lumaroll"
make_picture "$WORK/klein.jpg" 64 48
make_picture "$WORK/klein.bmp" 48 64
# pic NAME...: small pictures, copies of one made once.
pic()
{
    local f ext
    for f in "$@"; do
        ext=${f##*.}
        mkdir -p "$(dirname "$f")" && cp "$WORK/klein.${ext,,}" "$f" || fail "cannot write $f"
    done
}

case $CASE in
walk)
    pic "$src/a.jpg" "$src/b.bmp" "$src/.versteckt/geheim.jpg"
    echo "kein Bild" >"$src/notiz.txt"
    for o in ordner1 ordner2 ordner3 "ordner 4"; do
        pic "$src/$o/bild1.jpg" "$src/$o/bild2.JPG"
        echo "kein Bild" >"$src/$o/text.txt"
        for u in unter1 unter2 unter3; do pic "$src/$o/$u/foto1.jpg" "$src/$o/$u/foto2.bmp"; done
    done
    ;;
frozen | killed)
    pic "$src/a.jpg" "$src/b.jpg" "$src/c.jpg"
    # 4,800 folders without pictures: the walk is far from its end when the
    # server stops.
    mkdir -p "$src/gross" && (cd "$src/gross" && mkdir -p d{00..47}/e{00..99}) || fail "mkdir"
    ;;
step) pic "$src/a.jpg" "$src/b.jpg" "$src/c.jpg" ;;
camera) make_camera_card "$src" "$WORK/klein.jpg" ;;
reconnect)
    pic "$src/a.jpg" "$src/b.jpg"
    mkdir -p "$src"/d{000..399} || fail "mkdir"
    folders=("$src"/d*)
    # One picture into all 400 folders at once.
    for i in {0..9}; do tee "${folders[@]/%//p$i.jpg}" <"$WORK/klein.jpg" >/dev/null || fail "cannot write the pictures"; done
    # And 4,800 folders without pictures behind them, so that the walk is
    # far from its end when the server goes.
    mkdir -p "$src/gross" && (cd "$src/gross" && mkdir -p e{00..47}/f{00..99}) || fail "mkdir"
    ;;
esac

start_netns "$RTT_US"
case $CLIENT in
sshfs)
    start_sshd
    if [ "$CASE" = reconnect ]; then mount_sshfs "$src" "$mnt" -o reconnect; else mount_sshfs "$src" "$mnt"; fi
    ;;
smb) start_smbd && mount_smb "$src" "$mnt" ;;
esac
note "$CLIENT mounted at $mnt"
start_xvfb 1024x768

# The program's visible windows, by the pid Qt gives them.
windows_shown() { [ -n "$(xdotool search --onlyvisible --pid "$PROG_PID" 2>/dev/null)" ]; }

# Whether no thread of the program has asked the share for 300 ms.
quiet_since=""
quiet_on_share()
{
    if waiting_on_share; then
        quiet_since=""
        return 1
    fi
    [ -n "$quiet_since" ] || quiet_since=$(now)
    [ "$(ms_since "$quiet_since")" -ge 300 ]
}
# Whether the walk has a folder of the large tree open.
# The folder readers have tables of open files of their own: every thread's is looked at.
deep_in_walk() { grep -q " $mnt/gross/d" <<<"$(ls -l /proc/"$PROG_PID"/task/*/fd 2>/dev/null)"; }

# end_and_time VIEWER: "Ende"; fails unless every window of the program is
# gone within GONE_MS.
end_and_time()
{
    geometry "$1"
    timed_click "$1" $((GW / 2)) 12
    while windows_shown; do
        [ "$(ms_since "$T0")" -lt $((DEADLINE * 1000)) ] || fail "windows still there ${DEADLINE}s after \"Ende\""
        sleep 0.01
    done
    GONE=$(ms_since "$T0")
    [ "$GONE" -lt "$GONE_MS" ] || fail "windows gone $GONE ms after \"Ende\", not within $GONE_MS ms"
}

# cancel_and_end SCAN: "abbrechen" while the walk waits for the share; fails
# unless the viewer is there within VIEWER_MS and, after "Ende", every
# window gone within GONE_MS. Where requests failed before (a client that
# lost its connection), the box telling so comes first: its OK counts as
# the click then. With "ended" as a second argument the scan has ended by
# itself and nothing is clicked.
cancel_and_end()
{
    local box="" failed=""
    if [ "${2:-}" = ended ]; then
        T0=$(now) # the scan ended by itself: no click
    else
        timed_click "$1" $((480 + 37)) $((6 + 29)) # "abbrechen"
    fi
    # The viewer: its title names a picture of the share, also while the
    # picture itself is still being read.
    local scan_gone=""
    until find_window "^$mnt/" && [ -n "$WID" ]; do
        program_alive || fail "program ended instead of showing the pictures found"
        [ -n "$scan_gone" ] || viewable "$1" || scan_gone=$(ms_since "$T0")
        if [ -z "$box" ] && find_window '^Information$' && [ -n "$WID" ]; then
            box=$WID
            timeout 20 xdotool windowfocus --sync "$box" || fail "could not focus the box"
            TSTART=$(now)
            timeout 20 xdotool key Return || fail "could not press Return"
            T0=$(now)
        fi
        # A client that fails what it had in flight (rclone, its server
        # killed) fails the first picture's read too: its warning, then the
        # viewer without a picture.
        if [ -z "$failed" ] && find_window '^Warnung$' && [ -n "$WID" ]; then
            failed=$WID
            timeout 20 xdotool windowfocus --sync "$failed" || fail "could not focus the warning"
            timeout 20 xdotool key Return || fail "could not press Return"
            note "the first picture's read failed: its warning"
        fi
        if [ -n "$failed" ] && find_window '^picview$' && [ -n "$WID" ]; then break; fi
        [ "$(ms_since "$T0")" -lt $((DEADLINE * 1000)) ] || fail "no viewer ${DEADLINE}s after \"abbrechen\""
        sleep 0.01
    done
    local viewer=$WID shown after='"abbrechen"'
    shown=$(ms_since "$T0")
    [ -z "$box" ] || after="OK in the box after \"abbrechen\""
    [ -n "$failed" ] || [ "$shown" -lt "$VIEWER_MS" ] ||
        fail "viewer shown $shown ms after $after (the scan window gone after ${scan_gone:-?} ms), not within $VIEWER_MS ms"
    end_and_time "$viewer"
    note "$after with the walk waiting: scan window gone after ${scan_gone:-?} ms, viewer after $shown ms, every window gone $GONE ms after \"Ende\""
}

# answers_in_turn SCAN: "abbrechen", then every window of the program
# within NEXT_MS of the one before (the click, or the OK that dismissed a
# box counts as one): the scan window gone, the closing report if the walk
# logged failures, the viewer and the first picture's warning in either
# order; each box is dismissed with OK. Returns once the warning is gone
# and the viewer shows, with the viewer in VIEWER.
answers_in_turn()
{
    local scan=$1 last what seen="" warned="" w t
    VIEWER=""
    timed_click "$scan" $((480 + 37)) $((6 + 29)) # "abbrechen"
    last=$T0 what='"abbrechen"'
    # due WHAT: the window (or the lack of one) that ended the wait, in time.
    due()
    {
        local after
        after=$(ms_since "$last")
        [ "$after" -lt "$NEXT_MS" ] || fail "$1 $after ms after $what, not within $NEXT_MS ms"
        note "$1 $after ms after $what"
        last=$(now) what=$1
    }
    while viewable "$scan"; do
        [ "$(ms_since "$last")" -lt $((DEADLINE * 1000)) ] || fail "scan window still there ${DEADLINE}s after \"abbrechen\""
        sleep 0.01
    done
    due "the scan window gone"
    until [ -n "$warned" ] && [ -n "$VIEWER" ]; do
        program_alive || fail "program ended before the viewer and the warning"
        for w in $(xdotool search --onlyvisible --pid "$PROG_PID" 2>/dev/null); do
            case " $seen " in *" $w "*) continue ;; esac
            t=$(xdotool getwindowname "$w" 2>/dev/null) || continue
            case $t in
            Information | Warnung)
                seen="$seen $w"
                due "the box \"$t\""
                timeout 20 xdotool windowfocus --sync "$w" key Return || fail "could not press Return"
                wait_gone "$w"
                last=$(now) what="OK in \"$t\""
                [ "$t" = Information ] || warned=1
                ;;
            "$mnt"/* | picview)
                seen="$seen $w"
                VIEWER=$w
                due "the viewer ('$t')"
                ;;
            esac
        done
        [ "$(ms_since "$last")" -lt $((DEADLINE * 1000)) ] || fail "nothing came ${DEADLINE}s after $what"
        sleep 0.01
    done
}

# thaw_and_end: the server goes on; the program, left with a thread waiting
# for it, ends by itself with status 0.
thaw_and_end()
{
    signal_server CONT
    expect_exit_status_0
    note "server going on: the program ended with status 0"
}

run_program "$mnt/lumaroll"

case $CASE in
walk | camera)
    [ "$CASE" = walk ] && expect=34 || expect=$((3 * CAMERA_PICTURES))
    expect_pictures_of_find "$mnt" "$expect"
    note "$CLIENT: the scan found find's $expect pictures, in order"
    click_ende "$viewer"
    expect_exit_status_0
    ;;
frozen)
    wait_window "$SCAN_TITLE"
    scan=$WID
    poll "the walk reached the large tree" deep_in_walk || fail "the walk never opened a folder of $mnt/gross"
    signal_server STOP
    poll "the walk waited for the stopped server" stuck_on_share || fail "the walk never waited for the stopped server"
    note "server stopped, the walk waiting for it"
    cancel_and_end "$scan"
    thaw_and_end
    ;;
step)
    wait_viewer
    wait_title "$viewer" "$mnt/a.jpg - dargestellt: 128*96"
    # b.jpg read ahead: nothing asks the share any more.
    poll "the look-ahead read b.jpg" quiet_on_share || fail "the program never stopped asking the share"
    signal_server STOP
    note "server stopped with a.jpg shown"
    geometry "$viewer"
    timed_click "$viewer" $((GW - 38)) 12
    wait_title "$viewer" "$mnt/b.jpg - dargestellt: 128*96"
    after=$(ms_since "$T0")
    [ "$after" -lt "$STEP_MS" ] || fail "b.jpg shown $after ms after \">>\" on the stopped server, not within $STEP_MS ms"
    end_and_time "$viewer"
    note "\">>\" on the stopped server: b.jpg after $after ms, every window gone $GONE ms after \"Ende\""
    thaw_and_end
    ;;
killed)
    wait_window "$SCAN_TITLE"
    scan=$WID
    poll "the walk reached the large tree" deep_in_walk || fail "the walk never opened a folder of $mnt/gross"
    signal_server KILL
    note "server killed"
    case $CLIENT in
    sshfs)
        # sshfs ends with its connection, and every request fails at once:
        # the walk's failures are told after the scan; then each picture
        # found, none of which can be read any more, brings its warning.
        wait_window '^Information$'
        press "$WID" Return
        for p in a.jpg b.jpg c.jpg; do
            [ "$p" = a.jpg ] || press "$viewer" Return
            wait_window '^Warnung$'
            press "$WID" Return
            wait_gone "$WID"
            [ "$p" != a.jpg ] || wait_viewer
            poll "waiting for $p" eval '[[ "$(xdotool getwindowname "$viewer" 2>/dev/null)" == "$mnt/$p - dargestellt: "* ]]' ||
                fail "the viewer shows '$(xdotool getwindowname "$viewer")', not $mnt/$p"
        done
        note "the scan's failures told, a.jpg, b.jpg and c.jpg found, each with its warning"
        click_ende "$viewer"
        expect_exit_status_0
        ;;
    smb)
        # rclone fails the requests it was waiting for, but keeps those it
        # had not sent yet and never answers them: to the program, a share
        # that stopped answering.
        # Where every request the walk had made fails, the walk ends by itself.
        scan_ended() { ! viewable "$scan"; }
        poll "the walk waited for the killed server, or ended" eval 'stuck_on_share || scan_ended' ||
            fail "the walk neither waited for the killed server nor ended"
        if scan_ended; then
            note "every request of the walk failed: the scan ended by itself"
            cancel_and_end "$scan" ended
        else
            cancel_and_end "$scan"
        fi
        # Ending the client fails what still waits for it.
        unmount_client "$mnt"
        expect_exit_status_0
        note "client ended: the program ended with status 0"
        ;;
    esac
    ;;
reconnect)
    wait_window "$SCAN_TITLE"
    scan=$WID
    in_folders() { grep -q " $mnt/d" <<<"$(ls -l /proc/"$PROG_PID"/task/*/fd 2>/dev/null)"; }
    poll "the walk reached the folders" in_folders ||
        fail "the walk never opened a folder of $mnt"
    signal_server KILL
    # The requests in flight then wait their turn: the client fails one
    # after another, each after a new connection was refused.
    poll "the walk waited for the killed server" waiting_on_share || fail "the walk never waited for the killed server"
    viewable "$scan" || fail "the walk ended by itself after the server was killed"
    note "server killed, the walk waiting for the client, which reconnects for every request"
    answers_in_turn "$scan"
    wait_title_change "$VIEWER" "$mnt/a.jpg"
    [[ $TITLE == "$mnt/a.jpg - dargestellt: "* ]] || fail "the viewer shows '$TITLE', not $mnt/a.jpg"
    end_and_time "$VIEWER"
    expect_exit_status_0
    note "every window gone $GONE ms after \"Ende\", the program ended with status 0"
    ;;
esac
