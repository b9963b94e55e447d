<p id="empty">~~Nothing found.~~</p>
