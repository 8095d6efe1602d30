# The Tk peer: what a user could pick instead, a Tk window with the
# program's controls in the same places and a tktray icon that its
# "Show TrayIcon" button shows, from trayicon.png in the working directory
# (Tk reads no ICO; the bench writes the PNG from trayicon.ico).
package require Tk
package require tktray

wm title . "Bench peer Tk"
wm geometry . 374x238+1391+210
set image [image create photo -file trayicon.png]

proc show_tray_icon {} {
    global image
    if {[winfo exists .tray]} {
        .tray configure -visible 1
    } else {
        tktray::icon .tray -image $image -docked 1
    }
}

button .show -text "Show TrayIcon" -command show_tray_icon
button .hide -text "Hide TrayIcon" -command {if {[winfo exists .tray]} {.tray configure -visible 0}}
button .about -text "About Lunvesk"
checkbutton .check -text "Show myTrayIcon in  frame"
place .show -x 208 -y 72 -width 136 -height 33
place .hide -x 208 -y 32 -width 136 -height 33
place .about -x 208 -y 120 -width 136 -height 33
place .check -x 24 -y 176 -width 201 -height 23
focus .show
