// go_page PORT: Go's net/http serving, for every path, the bytes of index.html (morvek's
// start page, copied in by bench/footprint.sh before the build), so that morvek's start-up
// and memory can be set beside a runtime that links everything statically.
package main

import (
	_ "embed"
	"fmt"
	"net/http"
	"os"
)

//go:embed index.html
var page []byte

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: go_page PORT")
		os.Exit(2)
	}
	http.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
		w.Header().Set("Content-Type", "text/html; charset=utf-8")
		w.Write(page)
	})
	if err := http.ListenAndServe(":"+os.Args[1], nil); err != nil {
		fmt.Fprintln(os.Stderr, "go_page:", err)
		os.Exit(1)
	}
}
