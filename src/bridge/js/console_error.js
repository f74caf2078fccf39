// Tells the page's developer, in the page's console, why the bridge refused something.
console.error("__KESTROVA_MESSAGE__")
